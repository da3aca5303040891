"""The membrane simulator's result folders as NumPy arrays, and batch runs of the program.

A result folder (res.taviro/ of an interactive run, the --output folder of a batch run, or a case
folder of a sweep) holds xh.dat (the grid), Et.dat (the time series), 00wynC.dat and 00wynJE.dat (the
profiles at the latest step, 7 digits), cdfi.dat (the final profiles of species 1 and 2, field and
potential at 15 decimals, the final potential, the Henderson value to 6 digits), the snapshots
wyn*.dat of a run with snapshot files (7 digits) and, from batch runs, a copy of the input file, the
summary (summary.json) and with --csv the final profiles and the time series at 17 digits.
read_results turns them into one Results object, every value from the most precise file that holds
it; read_sweep reads a sweep's folder.
"""

import csv
import glob
import json
import math
import os
import re
import shutil
import subprocess
import warnings

import numpy as np

__all__ = ["Results", "Sweep", "read_results", "read_sweep", "run"]

# The constants of the program's model (model/model_parameters.h): F/(R T) converts the potentials of
# cdfi.dat, written in units of R T/F, back to volts.
FARADAY = 96485.0  # C/mol
GAS_CONSTANT = 8.314  # J/(mol K)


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
      final_potential   the final membrane potential, V
      henderson    the Henderson potential of the two baths, V
      summary      the summary of a batch run (a dict), if present
      status       "complete", or for a folder whose run did not end: "interrupted" (stopped by a
                   signal at a step boundary, its summary says so) or "running" (the marker RUNNING
                   without such a summary: the run goes on, or was killed); reading such a folder
                   warns (RuntimeWarning), its profiles are those of its last step
      t_history    times of the snapshot files, s                           (k,)
      c_history    concentrations of the snapshots (node i at face i), by name  {name: (k, N + 1)}
      field_history, potential_history   field and potential of the snapshots    (k, N + 1)

    The final profiles c, field and potential are at full precision: from the CSV files of --csv
    (17 digits, every species, the fluxes too), else from cdfi.dat (15 decimals; species 1 and 2, the
    others and the fluxes from the 7-digit profile files). The history is what the snapshot files
    hold (7 digits). final_potential and henderson come from the summary when there is one (17
    digits); without it the Henderson value is computed from the input copy, else it is cdfi.dat's
    6 digits.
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
        self.status = "complete"
        self.t_history = None
        self.c_history = {}
        self.field_history = self.potential_history = None

    def __repr__(self):
        parts = [f"folder={self.folder!r}", f"species={self.species!r}"]
        if self.status != "complete":
            parts.append(f"status={self.status!r}")
        if self.t is not None and len(self.t):
            parts.append(f"t_end={self.t[-1]:g}")
        if self.final_potential is not None:
            parts.append(f"final_potential={self.final_potential:.6g}")
        if self.henderson is not None:
            parts.append(f"henderson={self.henderson:.6g}")
        return "Results(" + ", ".join(parts) + ")"

    def to_dataframe(self, what="nodes"):
        """One pandas DataFrame: "nodes" (x, the concentrations, zc_sum), "faces" (x, field, potential,
        the fluxes, zj_sum) or "series" (the time series). Needs pandas."""
        pd = _optional("pandas", "to_dataframe")
        if what == "nodes":
            data = {"x": self.x_nodes, **{f"c {k}": v for k, v in self.c.items()}, "zc_sum": self.zc_sum}
        elif what == "faces":
            data = {"x": self.x_faces, "field": self.field, "potential": self.potential,
                    **{f"J {k}": v for k, v in self.flux.items()}, "zj_sum": self.zj_sum}
        elif what == "series":
            data = {"t": self.t, "mempot": self.mempot, "tcalc": self.tcalc, "field_left": self.field_left}
        else:
            raise ValueError(f"to_dataframe: what must be 'nodes', 'faces' or 'series', got {what!r}")
        return pd.DataFrame({k: v for k, v in data.items() if v is not None})

    def to_xarray(self):
        """The folder as one xarray Dataset: the final profiles over node/face (and species), the
        time series over time, the snapshots over t_history. Needs xarray."""
        xr = _optional("xarray", "to_xarray")
        species = list(self.c)
        data, coords = {}, {"species": species}
        if self.x_nodes is not None:
            coords["x_node"] = ("node", self.x_nodes)
        if self.x_faces is not None:
            coords["x_face"] = ("face", self.x_faces)
        if self.c:
            data["c"] = (("species", "node"), np.array([self.c[k] for k in species]))
        for name in ("zc_sum",):
            if getattr(self, name) is not None:
                data[name] = ("node", getattr(self, name))
        for name in ("field", "potential", "zj_sum"):
            if getattr(self, name) is not None:
                data[name] = ("face", getattr(self, name))
        if self.flux and list(self.flux) == species:
            data["flux"] = (("species", "face"), np.array([self.flux[k] for k in species]))
        if self.t is not None:
            coords["t"] = ("time", self.t)
            for name in ("mempot", "tcalc", "field_left"):
                data[name] = ("time", getattr(self, name))
        if self.t_history is not None:
            coords["t_history"] = ("snapshot", self.t_history)
            data["c_history"] = (("species", "snapshot", "face"), np.array([self.c_history[k] for k in species]))
            data["field_history"] = (("snapshot", "face"), self.field_history)
            data["potential_history"] = (("snapshot", "face"), self.potential_history)
        attrs = {k: v for k, v in (("final_potential", self.final_potential), ("henderson", self.henderson),
                                   ("t_profiles", self.t_profiles), ("folder", str(self.folder))) if v is not None}
        return xr.Dataset(data, coords=coords, attrs=attrs)


def _optional(module, what):
    try:
        return __import__(module)
    except ImportError:
        raise ImportError(f"{what} needs {module}, which is not installed (Debian: python3-{module})") from None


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
        with open(summary_path, encoding="utf-8", errors="replace") as f:
            r.summary = json.load(f)

    # A run marks its folder RUNNING until it ends; an interrupted run's summary says so.
    if os.path.exists(os.path.join(folder, "RUNNING")):
        interrupted = (r.summary or {}).get("status") == "interrupted"
        r.status = "interrupted" if interrupted else "running"
        warnings.warn(f"{folder}: the run did not end ({r.status}); its files hold its last step",
                      RuntimeWarning, stacklevel=2)

    copy = _input_copy(folder)
    if copy is not None:
        r.species = _species_from_input(copy)

    xh = os.path.join(folder, "xh.dat")
    if os.path.isfile(xh):
        with open(xh, encoding="utf-8", errors="replace") as f:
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
        _read_final_profiles(r, cdfi, copy)
    _read_csv_files(r, folder)
    summary = r.summary or {}
    if summary.get("membranePotential") is not None:
        r.final_potential = summary["membranePotential"]
    if summary.get("HenPot") is not None:
        r.henderson = summary["HenPot"]
    elif copy is not None:
        r.henderson = _henderson_of_input(copy, r.henderson)
    _read_snapshots(r, folder)
    return r


def _pairs(text, name):
    """The second members of the pairs of the list `name` of cdfi.dat, e.g. tc1ss={{x,c},...}."""
    found = re.search(r"(?:^|\n)" + re.escape(name) + r"=\{(.*?)\};", text, re.S)
    if not found:
        return None
    return np.array([float(pair.split(",")[1]) for pair in re.findall(r"\{([^{}]*)\}", found.group(1))])


def _read_final_profiles(r, path, copy):
    """The final potential, the Henderson value (6 digits) and the 15-decimal profiles of cdfi.dat:
    species 1 and 2 on the nodes, field and potential on the faces (written in units of R T/F)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    pot = re.search(r"(?m)^pot=([^;]+);", text)
    hen = re.search(r"HenPot=([^;]+);", text)
    r.final_potential = float(pot.group(1)) if pot else None
    r.henderson = float(hen.group(1)) if hen else None
    for k in (1, 2):
        c = _pairs(text, f"tc{k}ss")
        if c is not None and len(r.species) >= k and (r.x_nodes is None or len(c) == len(r.x_nodes)):
            r.c[r.species[k - 1]] = c
    phi, field = _pairs(text, "tvss"), _pairs(text, "tefss")
    temperature = _temperature(r, copy)
    if temperature is not None:
        f_over_rt = FARADAY / (GAS_CONSTANT * temperature)
    elif phi is not None and r.final_potential and phi[-1] != 0.0:
        f_over_rt = phi[-1] / r.final_potential  # the last face's potential, in both units
    else:
        return
    if phi is not None:
        r.potential = phi / f_over_rt
    if field is not None:
        r.field = field / f_over_rt


def _temperature(r, copy):
    """The temperature of the run: from the summary, else line 21 of the input copy."""
    if r.summary is not None:
        t = r.summary.get("parameters", {}).get("temperature")
        if t is not None:
            return float(t)
    if copy is not None:
        lines = _lines(copy)
        if len(lines) >= 21:
            try:
                return float(lines[20].split()[0])
            except (ValueError, IndexError):
                return None
    return None


def _lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f]


def _henderson_of_input(copy, fallback):
    """Henderson's diffusion potential of the baths of the input copy (the program's formula, in its
    order: D, z, cLeft and cRight of each species block, the temperature); fallback when the copy does
    not read."""
    lines = _lines(copy)
    try:
        temperature = float(lines[20].split()[0])
        values = [line.split("::", 1)[1].split() for line in lines if "::" in line]
        blocks = [values[k:k + 9] for k in range(0, len(values), 9)]
        a = b = p = q = 0.0
        for block in blocks:
            d, z, c_left, c_right = float(block[0][0]), float(block[1][0]), float(block[2][0]), float(block[4][0])
            a += z * d * (c_right - c_left)
            b += z * z * d * (c_right - c_left)
            p += z * z * d * c_right
            q += z * z * d * c_left
        return math.log(p / q) * ((a * ((-GAS_CONSTANT) * temperature / FARADAY)) / b)
    except (ValueError, IndexError, ZeroDivisionError):
        return fallback


def _read_csv_files(r, folder):
    """The CSV files of --csv (17 digits): every final profile and the time series. True if found."""
    nodes, faces, series = (os.path.join(folder, name)
                            for name in ("profiles_nodes.csv", "profiles_faces.csv", "timeseries.csv"))
    if not os.path.isfile(nodes):
        return False
    head, cols = _csv_columns(nodes)
    names = [h[2:h.rindex(" [")] for h in head if h.startswith("c ")]
    r.species = names
    r.c = {name: cols[head.index(h)] for name, h in zip(names, (h for h in head if h.startswith("c ")))}
    r.zc_sum = cols[-1]
    if os.path.isfile(faces):
        head, cols = _csv_columns(faces)
        r.field, r.potential = cols[2], cols[3]
        r.flux = {name: cols[4 + k] for k, name in enumerate(names)}
        r.zj_sum = cols[4 + len(names)]
        r.final_potential = float(r.potential[-1])
    if os.path.isfile(series):
        _, cols = _csv_columns(series)
        if cols.size:
            r.t, r.mempot, r.tcalc, r.field_left = cols[0], cols[1], cols[2], cols[3]
    return True


def _csv_columns(path):
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        rows = list(csv.reader(f))
    head = [h.strip() for h in rows[0]]
    values = np.array([[float(v) for v in row] for row in rows[1:] if row], dtype=float)
    return head, values.T if values.size else np.empty((len(head), 0))


def _read_snapshots(r, folder):
    """The profile history of the snapshot files wyn<scaled time>.dat, in the order of their times.
    With one file per row of Et.dat their times are those of the rows; where two calls shared a file
    (their scaled times print alike to 3 digits) the times are those of the names, scaled with the time
    scale of the last row."""
    found = []
    for path in glob.glob(os.path.join(folder, "wyn*.dat")):
        name = os.path.basename(path)
        match = re.fullmatch(r"wyn(.+)\.dat", name)
        if name.startswith("wynC") or name.startswith("wynJE") or match is None:
            continue
        try:
            found.append((float(match.group(1)), path))
        except ValueError:
            continue
    if not found:
        return
    found.sort()
    tables = [np.loadtxt(path, ndmin=2) for _, path in found]
    m = tables[0].shape[1] - 3
    if m < 1 or any(t.shape != tables[0].shape for t in tables):
        return
    names = _names(r.species, m)
    stacked = np.array(tables)  # (k, N + 1, M + 3)
    r.c_history = {name: stacked[:, :, 1 + k] for k, name in enumerate(names)}
    r.field_history, r.potential_history = stacked[:, :, 1 + m], stacked[:, :, 2 + m]
    scaled = np.array([x for x, _ in found])
    if r.t is not None and len(r.t) == len(found):
        r.t_history = np.array(r.t, dtype=float)
    elif r.t is not None and len(r.t) and scaled[-1] > 0:
        r.t_history = scaled * (r.t[-1] / scaled[-1])
    else:
        r.t_history = scaled


def _names(names, m):
    if len(names) == m:
        return names
    return [f"species {k + 1}" for k in range(m)]


class Sweep:
    """A folder of taviro-sweep: its summary table and its case folders.

    Attributes:
      folder    the folder read
      columns   the columns of summary.csv, in order, by name without their unit
      units     {column: SI unit}: the unit of each column from the header ("membranePotential [V]"),
                "" for counts and texts
      table     {column: values}: numbers as float arrays, the rest (id, status, a value that is not a
                number) as lists of strings; a text that the table wrote with an apostrophe before it
                (one a spreadsheet would take for a formula) without it
      cases     {id: folder of the case} for the finished cases (cases/<id>/)
      summary   summary.json of the sweep (a dict), if present
    """

    def __init__(self, folder):
        self.folder = folder
        self.columns = []
        self.units = {}
        self.table = {}
        self.cases = {}
        self.summary = None

    def __repr__(self):
        return f"Sweep(folder={self.folder!r}, cases={len(self.cases)}, columns={self.columns!r})"

    def __len__(self):
        return len(self.table.get("id", []))

    def case(self, case_id):
        """read_results of one case's folder."""
        if case_id not in self.cases:
            raise KeyError(f"{self.folder}: no finished case {case_id!r}")
        return read_results(self.cases[case_id])

    def to_dataframe(self):
        """The summary table as a pandas DataFrame. Needs pandas."""
        pd = _optional("pandas", "to_dataframe")
        return pd.DataFrame({c: self.table[c] for c in self.columns})


def read_sweep(folder):
    """Read the folder of a taviro-sweep run: summary.csv as a table, and the case folders."""
    table = os.path.join(folder, "summary.csv")
    if not os.path.isfile(table):
        raise FileNotFoundError(f"{folder}: not a sweep folder (no summary.csv)")
    s = Sweep(folder)
    with open(table, encoding="utf-8", errors="replace", newline="") as f:
        rows = list(csv.reader(f))
    header = [c.strip() for c in rows[0]] if rows else []
    s.columns = []
    for k, field in enumerate(header):
        column, unit = _name_and_unit(field)
        s.columns.append(column)
        s.units[column] = unit
        values = [_unquoted(row[k]) if k < len(row) else "" for row in rows[1:] if row]
        s.table[column] = values if column == "id" else _numbers_or_text(values)
    cases = os.path.join(folder, "cases")
    for case_id in s.table.get("id", []):
        path = os.path.join(cases, case_id)
        if os.path.isdir(path):
            s.cases[case_id] = path
    summary = os.path.join(folder, "summary.json")
    if os.path.isfile(summary):
        with open(summary, encoding="utf-8", errors="replace") as f:
            s.summary = json.load(f)
    return s


def _name_and_unit(field):
    """'membranePotential [V]' -> ('membranePotential', 'V'); 'cRight[Na+] [mol/m3]' -> ('cRight[Na+]',
    'mol/m3'); a column without a unit -> (name, '')."""
    at = field.rfind(" [")
    if at > 0 and field.endswith("]"):
        return field[:at], field[at + 2:-1]
    return field, ""


def _unquoted(text):
    """A text that a spreadsheet would take for a formula is written with an apostrophe before it."""
    if len(text) > 1 and text[0] == "'" and text[1] in "=+-@\t\r":
        return text[1:]
    return text


def _numbers_or_text(values):
    try:
        return np.array([float(v) if v != "" else math.nan for v in values])
    except ValueError:
        return values


def _program(taviro):
    """The program: taviro=, TAVIRO_EXE, the prefix's bin/ of an installed module (_install.py, written
    by cmake --install), the build tree's driver/ (the module assembled in build/python), PATH."""
    if taviro is not None:
        return taviro
    env = os.environ.get("TAVIRO_EXE")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = []
    try:
        from ._install import BIN_FROM_PACKAGE
        candidates.append(os.path.join(here, BIN_FROM_PACKAGE, "taviro"))
    except ImportError:
        pass
    candidates += [os.path.join(here, "..", "..", "driver", "taviro"), os.path.join(here, "..", "..", "bin", "taviro"),
                   os.path.join(here, "_taviro_exe")]
    for candidate in candidates:
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.normpath(candidate)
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
    # The console is read as bytes: a heading or a path that is not UTF-8 is echoed as it was written,
    # and becomes U+FFFD here rather than a UnicodeDecodeError for a run that succeeded.
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    stdout = done.stdout.decode("utf-8", errors="replace")
    stderr = done.stderr.decode("utf-8", errors="replace")
    if done.returncode not in (0, 2):
        reason = (stderr.strip().splitlines() or ["(no message)"])[-1]
        raise RuntimeError(f"taviro exited with code {done.returncode}: {reason}")
    r = read_results(output_dir)
    r.transcript = stdout
    r.returncode = done.returncode
    return r
