#!/usr/bin/python3
"""Image fixtures and their pixels as pydicom reads them, for the pixel-data tests.

  pixels.py make FILE ROWS COLS FRAMES SAMPLES BITS SIGNED PLANAR [BYTES] [SYNTAX]
      writes an image of smooth synthetic values; BYTES (when not -1) cuts
      or pads the pixel data to that length, SYNTAX names the transfer syntax
      (explicit little endian by default).
  pixels.py values FILE ORDER
      prints the samples in the order GETPIXELDATA returns them (first
      dimension fastest; rows flipped unless ORDER is 1), one line.
"""
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def pattern(rows, cols, frames, samples, bits, signed):
    f, r, c, s = np.meshgrid(np.arange(frames), np.arange(rows), np.arange(cols), np.arange(samples),
                             indexing="ij")
    v = (r * 7 + c * 3 + s * 50 + f * 11) % 256 if bits == 8 else (r * 301 + c * 17 + s * 1000 + f * 97) % 4096
    if signed:
        v = v - (128 if bits == 8 else 2048)
    dtype = {(8, 0): np.uint8, (8, 1): np.int8, (16, 0): np.uint16, (16, 1): np.int16}[(bits, signed)]
    return v.astype(dtype)  # frames, rows, cols, samples


def make(path, rows, cols, frames, samples, bits, signed, planar, nbytes=-1, syntax=ExplicitVRLittleEndian):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = FileDataset(path, Dataset(), file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.PatientName = "Pixel^Test"
    ds.ImageType = ["ORIGINAL", "PRIMARY"]
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, samples
    ds.PhotometricInterpretation = "MONOCHROME2" if samples == 1 else "RGB"
    if samples > 1:
        ds.PlanarConfiguration = planar
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, bits, bits - 1
    ds.PixelRepresentation = signed
    v = pattern(rows, cols, frames, samples, bits, signed)
    if samples > 1 and planar == 1:
        v = v.transpose(0, 3, 1, 2)  # frames, samples, rows, cols
    data = v.tobytes()
    if nbytes >= 0:
        data = (data + b"\0" * max(0, nbytes - len(data)))[:nbytes]
    ds.PixelData = data
    ds["PixelData"].VR = "OB" if bits == 8 else "OW"
    ds.is_little_endian = syntax != "1.2.840.10008.1.2.2"
    ds.is_implicit_VR = syntax == "1.2.840.10008.1.2"
    ds.save_as(path, write_like_original=False)


def values(path, order):
    ds = pydicom.dcmread(path)
    a = ds.pixel_array
    if ds.BitsAllocated == 8:
        a = a.astype(np.uint8)  # bytes, whatever their representation
    frames = int(getattr(ds, "NumberOfFrames", 1))
    if frames == 1:
        a = a[np.newaxis]
    if ds.SamplesPerPixel == 1:
        a = a[..., np.newaxis]  # frames, rows, cols, samples
    if not order:
        a = a[:, ::-1]
    planar = int(getattr(ds, "PlanarConfiguration", 0))
    if ds.SamplesPerPixel > 1 and planar == 1:
        a = a.transpose(0, 3, 1, 2)
    print(" ".join(str(int(x)) for x in a.flatten()))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        args = [int(x) for x in sys.argv[3:11]]
        syntax = sys.argv[11] if len(sys.argv) > 11 else ExplicitVRLittleEndian
        make(sys.argv[2], *args[:7], nbytes=args[7] if len(args) > 7 else -1, syntax=syntax)
    else:
        values(sys.argv[2], int(sys.argv[3]))
