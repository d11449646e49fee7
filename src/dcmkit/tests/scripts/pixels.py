#!/usr/bin/python3
"""Image fixtures and their pixels as pydicom reads them, for the pixel-data tests.

  pixels.py make FILE ROWS COLS FRAMES SAMPLES BITS SIGNED PLANAR [BYTES] [SYNTAX] [STORED]
      writes an image of smooth synthetic values (at most 12 bits of them);
      BYTES (when not -1) cuts or pads the pixel data to that length, SYNTAX
      names the transfer syntax (explicit little endian by default, "-" for
      it), STORED the bits stored (default BITS).
  pixels.py values FILE ORDER
      prints the samples in the order GETPIXELDATA returns them (first
      dimension fastest; rows flipped unless ORDER is 1), one line.
  pixels.py compare A B BITS
      prints the largest difference between the samples of two native
      files and their PSNR in dB for samples of BITS bits (inf when equal).
"""
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def pattern(rows, cols, frames, samples, bits, signed):
    f, r, c, s = np.meshgrid(np.arange(frames), np.arange(rows), np.arange(cols), np.arange(samples),
                             indexing="ij")
    # Gradients over the whole image, distinct from row to row.
    if bits == 8:
        v = r * 120 // rows + c * 60 // cols + r % 2 + s * 30 + f * 7
    else:
        v = r * 1800 // rows + c * 900 // cols + r % 2 + s * 500 + f * 97
    if signed:
        v = v - (128 if bits == 8 else 2048)
    dtype = {(8, 0): np.uint8, (8, 1): np.int8, (16, 0): np.uint16, (16, 1): np.int16}[(bits, signed)]
    return v.astype(dtype)  # frames, rows, cols, samples


def make(path, rows, cols, frames, samples, bits, signed, planar, nbytes=-1, syntax=ExplicitVRLittleEndian,
         stored=0):
    meta = FileMetaDataset()
    # Secondary Capture; several frames as Nuclear Medicine, which GDCM writes multi-frame.
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7" if frames == 1 else "1.2.840.10008.5.1.4.1.1.20"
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
    stored = stored or bits
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, stored, stored - 1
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


def compare(a, b, bits):
    x = pydicom.dcmread(a).pixel_array.astype(np.float64)
    y = pydicom.dcmread(b).pixel_array.astype(np.float64)
    if x.shape != y.shape:
        print("shapes", x.shape, y.shape)
        return
    mse = np.mean((x - y) ** 2)
    psnr = float("inf") if mse == 0 else 10 * np.log10((2 ** bits - 1) ** 2 / mse)
    print(int(np.max(np.abs(x - y))), "%.1f" % psnr)


if __name__ == "__main__":
    if sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "make":
        args = [int(x) for x in sys.argv[3:11]]
        syntax = sys.argv[11] if len(sys.argv) > 11 and sys.argv[11] != "-" else ExplicitVRLittleEndian
        stored = int(sys.argv[12]) if len(sys.argv) > 12 else 0
        make(sys.argv[2], *args[:7], nbytes=args[7] if len(args) > 7 else -1, syntax=syntax, stored=stored)
    else:
        values(sys.argv[2], int(sys.argv[3]))
