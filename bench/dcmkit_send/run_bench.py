#!/usr/bin/env python3
"""dcmkit's SEND against DCMTK's storescu in the same run: both send the same
objects over one association to the same storescp --ignore; one line per set
with objects per second and MB/s of both and their ratios (SEND / storescu).
Each figure is the median of fresh runs."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harbord"))
from run_bench import TOOL_ENV, free_port, port_open, wait_for  # noqa: E402

SEND_PRO = """PRO SENDBENCH, listfile, dest
  OPENR, u, listfile, /GET_LUN
  n = 0L
  READF, u, n
  f = STRARR(n)
  s = ''
  FOR i = 0L, n - 1 DO BEGIN
    READF, u, s
    f[i] = s
  ENDFOR
  FREE_LUN, u
  o = OBJ_NEW('ZOLFFNORLUNSTORSCU')
  o->SETPROPERTY, STORAGE_SCP=dest
  t0 = SYSTIME(/SECONDS)
  k = o->SEND(f)
  t1 = SYSTIME(/SECONDS)
  PRINT, 'SENT ', k, ' ', STRING(t1 - t0, FORMAT='%.6f')
END
"""


class Zol:
    def __init__(self, zol, modules, cfg_dir, work):
        self.zol = zol
        self.root = os.path.join(work, "zol-root")
        norlun = os.path.join(self.root, "bin", "bin.linux.x86", "norlun")
        os.makedirs(norlun)
        for f in ("norluncfg.xml", "dicomtk.cfg"):
            shutil.copy(os.path.join(cfg_dir, f), norlun)
        self.pro = os.path.join(work, "pro")
        os.makedirs(self.pro)
        with open(os.path.join(self.pro, "sendbench.pro"), "w") as f:
            f.write(SEND_PRO)
        self.env = dict(os.environ, ZOL_DIR=self.root, ZOL_MODULE_PATH=modules,
                        ZOL_APP_USER_DIR=os.path.join(work, "users"))

    def run(self, script):
        p = subprocess.run([self.zol, "-e", f"!PATH = '{self.pro}:' + !PATH\n" + script], env=self.env,
                           capture_output=True, text=True)
        if p.returncode != 0 or "% " in p.stdout + p.stderr:
            sys.exit(f"zol failed: {p.stdout[-500:]} {p.stderr[-500:]}")
        return p.stdout

    def entity(self, port):
        self.run("c = OBJ_NEW('ZOLFFNORLUNCFG') & c->SETAPPLICATIONENTITY, 'BENCH', 'BENCHSCP', "
                 f"'127.0.0.1', {port}, 'Storage_SCU_Service_List', 'STORAGE_SCP' & c->COMMIT")

    def send(self, listfile, count):
        """Seconds of the whole zol process, start-up and module load included, as storescu's are."""
        t0 = time.monotonic()
        out = self.run(f"SENDBENCH, '{listfile}', 'BENCH'")
        seconds = time.monotonic() - t0
        words = out.split()
        if len(words) < 3 or int(words[1]) != count:
            sys.exit(f"SEND stored {out.strip()} of {count}")
        return seconds


def storescu(port, files):
    t0 = time.monotonic()
    p = subprocess.run(["storescu", "-aec", "BENCHSCP", "127.0.0.1", str(port)] + files, env=TOOL_ENV,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit(f"storescu failed: {p.stderr.decode(errors='replace')[-500:]}")
    return seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zol", required=True)
    ap.add_argument("--modules", required=True)
    ap.add_argument("--cfg-dir", required=True)
    ap.add_argument("--objects", required=True)
    ap.add_argument("--small", type=int, default=2000)
    ap.add_argument("--large", type=int, default=20)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="dcmkit-send-bench.")
    scp = None
    try:
        port = free_port()
        scp = subprocess.Popen(["storescp", "--ignore", "-aet", "BENCHSCP", str(port)], env=TOOL_ENV,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: port_open(port), 10):
            sys.exit("storescp did not start")
        zol = Zol(a.zol, a.modules, a.cfg_dir, work)
        zol.entity(port)
        sets = [("small objects (16x16x16 bit)", "small", a.small, 16),
                # 5000 x 5000 x 2 bytes: 50 MB of pixel data each.
                ("50 MB objects", "large", a.large, 5000)]
        for label, name, count, side in sets:
            d = os.path.join(work, name)
            subprocess.run([a.objects, d, str(count), str(side), str(side), "1"], check=True)
            files = sorted(os.path.join(d, "g0", f) for f in os.listdir(os.path.join(d, "g0")))
            mb = sum(os.path.getsize(f) for f in files) / 1e6
            listfile = os.path.join(work, name + ".txt")
            with open(listfile, "w") as f:
                f.write(f"{len(files)}\n" + "\n".join(files) + "\n")
            ours, ref = [], []
            for _ in range(a.runs):
                ours.append(zol.send(listfile, count))
                ref.append(storescu(port, files))
            o, r = statistics.median(ours), statistics.median(ref)
            print(f"SEND of {count} {label}: dcmkit {count / o:.1f} obj/s {mb / o:.1f} MB/s, "
                  f"storescu {count / r:.1f} obj/s {mb / r:.1f} MB/s, ratio {r / o:.2f}", flush=True)
            shutil.rmtree(d, ignore_errors=True)
    finally:
        if scp:
            scp.terminate()
            scp.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
