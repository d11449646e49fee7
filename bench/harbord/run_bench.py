#!/usr/bin/env python3
"""harbord against DCMTK's storescp in the same run: storescu sends the same
objects over 1 and over 6 associations to each; one line per comparison with
objects per second of both and their ratio (harbord / storescp)."""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_for(cond, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return False


# Both sides at their best: DCMTK's tools set TCP_NODELAY only when asked.
TOOL_ENV = dict(os.environ, TCP_NODELAY="1")


class Harbord:
    name = "harbord"

    def __init__(self, exe, toolkit_cfg, work):
        self.exe = exe
        self.root = os.path.join(work, "harbord-root")
        self.cfg_dir = os.path.join(self.root, "bin", "bin.linux.x86", "norlun")
        os.makedirs(self.cfg_dir)
        os.makedirs(os.path.join(self.root, "bin", "bin.linux.x86_64"))
        shutil.copy(toolkit_cfg, os.path.join(self.cfg_dir, "dicomtk.cfg"))
        self.port = free_port()
        self.ctrl = free_port()
        self.out = os.path.join(work, "harbord-out")
        with open(os.path.join(self.cfg_dir, "norluncfg.xml"), "w") as f:
            f.write(f"""<?xml version="1.0" encoding="UTF-8" ?>
<NorlunConfiguration>
  <QRScuServiceAE>QR</QRScuServiceAE>
  <StorScpServiceAE>ZOL_AE_STOR_SCP</StorScpServiceAE>
  <FileExtension>dcm</FileExtension>
  <StorScpDir>{self.out}</StorScpDir>
  <AcceptAny>yes</AcceptAny>
  <StorScpCtrlPort>{self.ctrl}</StorScpCtrlPort>
  <ApplicationEntities>
    <ApplicationEntity Name="ZOL_AE_STOR_SCP"><AET>HARBORD</AET><Hostname>localhost</Hostname>
      <Port>{self.port}</Port><ServiceList>Storage_SCP_Service_List</ServiceList>
      <ServiceType>STORAGE_SCP</ServiceType></ApplicationEntity>
  </ApplicationEntities>
</NorlunConfiguration>
""")

    def start(self):
        subprocess.run([self.exe], env=dict(os.environ, ZOL_DIR=self.root), check=True)
        if not wait_for(lambda: port_open(self.ctrl), 10):
            sys.exit("harbord did not start")

    def stop(self):
        with socket.create_connection(("127.0.0.1", self.ctrl)) as s:
            s.sendall(b"shutdown".ljust(32, b"\0"))
        wait_for(lambda: not port_open(self.ctrl) and not port_open(self.port), 10)

    def count(self):
        return sum(1 for n in os.listdir(self.out) if n.endswith(".dcm")) if os.path.isdir(self.out) else 0


class Storescp:
    name = "storescp"

    def __init__(self, work, extra):
        self.port = free_port()
        self.out = os.path.join(work, "storescp-out")
        self.extra = extra
        self.proc = None

    def start(self):
        os.makedirs(self.out, exist_ok=True)
        self.proc = subprocess.Popen(["storescp", "--fork", "-pdu", "131072", "-aet", "HARBORD", "-od", self.out]
                                     + self.extra + [str(self.port)], env=TOOL_ENV,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: port_open(self.port), 10):
            sys.exit("storescp did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

    def count(self):
        return sum(1 for _ in os.listdir(self.out)) if os.path.isdir(self.out) else 0


def send(server, groups, associations):
    """Sends every object; returns the seconds the senders took."""
    dirs = groups if associations > 1 else [os.path.dirname(groups[0])]
    t0 = time.monotonic()
    procs = [subprocess.Popen(["storescu", "-pdu", "131072", "-aec", "HARBORD", "+sd", "+r", "-R",
                               "127.0.0.1", str(server.port), d], env=TOOL_ENV,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for d in dirs]
    errors = [p.communicate()[1] for p in procs]
    seconds = time.monotonic() - t0
    for p, err in zip(procs, errors):
        if p.returncode != 0:
            sys.exit(f"storescu to {server.name} failed: {err.decode(errors='replace')[-500:]}")
    return seconds


def measure(server, groups, associations, expected, repeats):
    best = None
    for _ in range(repeats):
        shutil.rmtree(server.out, ignore_errors=True)
        server.start()
        try:
            seconds = send(server, groups, associations)
            # harbord answers after the rename; storescp after its write.
            if not wait_for(lambda: server.count() >= expected, 30):
                sys.exit(f"{server.name} filed {server.count()} of {expected} objects")
        finally:
            server.stop()
        best = seconds if best is None else min(best, seconds)
    return expected / best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harbord", required=True)
    ap.add_argument("--objects", required=True)
    ap.add_argument("--toolkit-cfg", required=True)
    ap.add_argument("--small", type=int, default=2000)
    ap.add_argument("--large", type=int, default=20)
    ap.add_argument("--repeats", type=int, default=2)
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="harbord-bench.")
    try:
        sets = []
        small = os.path.join(work, "small")
        subprocess.run([a.objects, small, str(a.small), "16", "16", "6"], check=True)
        sets.append(("small objects (16x16x16 bit)", small, a.small))
        large = os.path.join(work, "large")
        # 5000 x 5000 x 2 bytes: 50 MB of pixel data each.
        subprocess.run([a.objects, large, str(a.large), "5000", "5000", "6"], check=True)
        sets.append(("50 MB objects", large, a.large))

        harbord = Harbord(a.harbord, a.toolkit_cfg, work)
        storescp = Storescp(work, [])
        storescp_bp = Storescp(work, ["+B"])
        for label, root, count in sets:
            groups = [os.path.join(root, f"g{g}") for g in range(6)]
            for assoc in (1, 6):
                h = measure(harbord, groups, assoc, count, a.repeats)
                s = measure(storescp, groups, assoc, count, a.repeats)
                sb = measure(storescp_bp, groups, assoc, count, a.repeats)
                ref = max(s, sb)
                print(f"{count} {label}, {assoc} association(s): harbord {h:.1f} obj/s, "
                      f"storescp {ref:.1f} obj/s (best of default {s:.1f} and +B {sb:.1f}), "
                      f"ratio {h / ref:.2f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
