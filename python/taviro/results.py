"""The membrane simulator's result folders as NumPy arrays, and batch runs of the program.

A result folder (res.taviro/ of an interactive run, the --output folder of a batch run, or a case
folder of a sweep) holds xh.dat (the grid), Et.dat (the time series), 00wynC.dat and 00wynJE.dat (the
profiles at the latest step), cdfi.dat (the final potential and the Henderson value) and, from batch
runs, a copy of the input file and the summary. read_results turns them into one Results object.
"""

import glob
import json
import os
import re
import shutil
import subprocess

import numpy as np

__all__ = ["Results", "read_results", "run"]


class Results:
    """What a result folder holds, in SI units.

    Attributes (None where the folder lacks the file):
      folder       the folder read
      species      names of the species (the first word of each species block's heading in the
                   input copy; "species k" without one)
      x_nodes      node positions (boundaries and cell centres), m          (N + 2,)
      x_faces      face positions, m                                        (N + 1,)
      widths       cell widths, m                                           (N,)
      t            times of the time series, s                              (steps,)
      mempot       membrane potential at those times, V                     (steps,)
      tcalc        computing seconds so far (whole seconds)                 (steps,)
      field_left   field at the left boundary, V/m                          (steps,)
      c            concentrations at the latest step, mol/m3, by name       {name: (N + 2,)}
      zc_sum       sum of z c on the nodes, mol/m3                          (N + 2,)
      field        field on the faces, V/m                                  (N + 1,)
      potential    potential on the faces, V                                (N + 1,)
      flux         fluxes on the faces, mol/(m2 s), by name                 {name: (N + 1,)}
      zj_sum       sum of z J on the faces                                  (N + 1,)
      t_profiles   time of the latest profiles, s
      final_potential   membrane potential of cdfi.dat, V
      henderson    the Henderson potential of the two baths, V
      summary      the summary of a batch run (a dict), if present
    """

    def __init__(self, folder):
        self.folder = folder
        self.species = []
        self.x_nodes = self.x_faces = self.widths = None
        self.t = self.mempot = self.tcalc = self.field_left = None
        self.c = {}
        self.zc_sum = self.field = self.potential = self.zj_sum = None
        self.flux = {}
        self.t_profiles = None
        self.final_potential = self.henderson = None
        self.summary = None

    def __repr__(self):
        parts = [f"folder={self.folder!r}", f"species={self.species!r}"]
        if self.t is not None and len(self.t):
            parts.append(f"t_end={self.t[-1]:g}")
        if self.final_potential is not None:
            parts.append(f"final_potential={self.final_potential:.6g}")
        if self.henderson is not None:
            parts.append(f"henderson={self.henderson:.6g}")
        return "Results(" + ", ".join(parts) + ")"


def _species_from_input(path):
    """First word of each species block's heading: the line before a block's first "key:: value" line."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = [line.rstrip("\n") for line in f]
    names = []
    for k in range(1, len(lines)):
        if "::" in lines[k] and "::" not in lines[k - 1] and lines[k - 1].strip():
            names.append(lines[k - 1].split()[0])
    return names


def _rows(path):
    """Numeric rows of a file with one header line (rows of unequal length kept apart)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        next(f, None)
        return [[float(v) for v in line.split()] for line in f if line.strip()]


def _columns(path):
    rows = _rows(path)
    if not rows:
        return None
    return np.array(rows, dtype=float).T


def _input_copy(folder):
    candidates = sorted(p for p in glob.glob(os.path.join(folder, "*.inp")) if os.path.isfile(p))
    return candidates[0] if candidates else None


def read_results(folder="res.taviro"):
    """Read a result folder of the program into a Results object."""
    if not os.path.isdir(folder):
        raise FileNotFoundError(f"{folder}: not a result folder (no such directory)")
    r = Results(folder)

    summary_path = os.path.join(folder, "summary.json")
    if os.path.isfile(summary_path):
        with open(summary_path, encoding="utf-8") as f:
            r.summary = json.load(f)

    copy = _input_copy(folder)
    if copy is not None:
        r.species = _species_from_input(copy)

    xh = os.path.join(folder, "xh.dat")
    if os.path.isfile(xh):
        with open(xh, encoding="utf-8") as f:
            rows = [[float(v) for v in line.split()] for line in f if line.strip()]
        r.x_nodes = np.array([row[1] for row in rows])
        r.x_faces = np.array([row[2] for row in rows if len(row) > 2])
        r.widths = np.array([row[3] for row in rows if len(row) > 3])

    et = os.path.join(folder, "Et.dat")
    if os.path.isfile(et):
        cols = _columns(et)
        if cols is not None:
            r.t, r.mempot, r.tcalc, r.field_left = cols[0], cols[1], cols[2], cols[3]
        else:
            r.t = r.mempot = r.tcalc = r.field_left = np.empty(0)

    wync = os.path.join(folder, "00wynC.dat")
    if os.path.isfile(wync):
        cols = _columns(wync)
        if cols is not None:
            m = cols.shape[0] - 4
            r.species = _names(r.species, m)
            r.c = {name: cols[2 + k] for k, name in enumerate(r.species)}
            r.zc_sum = cols[2 + m]
            r.t_profiles = float(cols[3 + m][-1])

    wynje = os.path.join(folder, "00wynJE.dat")
    if os.path.isfile(wynje):
        cols = _columns(wynje)
        if cols is not None:
            m = cols.shape[0] - 6
            r.species = _names(r.species, m)
            r.field, r.potential = cols[2], cols[3]
            r.flux = {name: cols[4 + k] for k, name in enumerate(r.species)}
            r.zj_sum = cols[4 + m]

    cdfi = os.path.join(folder, "cdfi.dat")
    if os.path.isfile(cdfi):
        with open(cdfi, encoding="utf-8", errors="replace") as f:
            text = f.read()
        pot = re.search(r"(?m)^pot=([^;]+);", text)
        hen = re.search(r"HenPot=([^;]+);", text)
        r.final_potential = float(pot.group(1)) if pot else None
        r.henderson = float(hen.group(1)) if hen else None
    return r


def _names(names, m):
    if len(names) == m:
        return names
    return [f"species {k + 1}" for k in range(m)]


def _program(taviro):
    if taviro is not None:
        return taviro
    env = os.environ.get("TAVIRO_EXE")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "..", "..", "bin", "taviro"), os.path.join(here, "_taviro_exe")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("taviro")
    if found is None:
        raise FileNotFoundError("the taviro program was not found: pass taviro=PATH or set TAVIRO_EXE")
    return found


def run(input_file, output_dir, jacobian="band", quiet=True, extra_args=(), taviro=None, timeout=None):
    """Run the program on input_file in batch mode with its results in output_dir; read them back.

    The program runs as a child process (taviro --jacobian JACOBIAN [-q] -o OUTPUT_DIR --summary
    OUTPUT_DIR/summary.json INPUT_FILE). Its console transcript is kept in the Results' attribute
    transcript and its exit code in returncode; a run that ended early (exit code 2) still returns its
    results, other non-zero exit codes raise RuntimeError with the program's error line.
    """
    if jacobian not in ("full", "band", "band-differences"):
        raise ValueError(f"jacobian must be 'full', 'band' or 'band-differences', got {jacobian!r}")
    if not os.path.isfile(input_file):
        raise FileNotFoundError(f"{input_file}: no such input file")
    os.makedirs(output_dir, exist_ok=True)
    summary = os.path.join(output_dir, "summary.json")
    command = [_program(taviro), "--jacobian", jacobian]
    if quiet:
        command.append("-q")
    command += ["-o", output_dir, "--summary", summary, *extra_args, "--", input_file]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    if done.returncode not in (0, 2):
        reason = (done.stderr.strip().splitlines() or ["(no message)"])[-1]
        raise RuntimeError(f"taviro exited with code {done.returncode}: {reason}")
    r = read_results(output_dir)
    r.transcript = done.stdout
    r.returncode = done.returncode
    return r
