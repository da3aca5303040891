"""taviro.read_results on the result folders of the bundled examples, and taviro.run in batch mode."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import taviro

SOURCE = os.environ.get("TAVIRO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.environ.get("TAVIRO_EXE", "taviro")


def interactive_run(tmp_path, example):
    """The program as a user runs it: the file name typed at the prompt, res.taviro/ in the folder."""
    shutil.copy(os.path.join(SOURCE, "examples", example), tmp_path / example)
    subprocess.run([PROGRAM], input=example + "\n", cwd=tmp_path, capture_output=True, text=True, check=True)
    return tmp_path / "res.taviro"


@pytest.mark.parametrize("example, species", [("small.inp", 2), ("biionic.inp", 3)])
def test_read_results_of_an_interactive_run(tmp_path, example, species):
    folder = interactive_run(tmp_path, example)
    r = taviro.read_results(str(folder))

    # Against the files themselves: the last Et.dat row, the grid and the final potential of cdfi.dat.
    last = np.loadtxt(folder / "Et.dat", skiprows=1)[-1]
    assert r.t[-1] == last[0] and r.mempot[-1] == last[1]
    n = len(r.widths)
    assert r.x_nodes.shape == (n + 2,) and r.x_faces.shape == (n + 1,)
    assert np.all(np.diff(r.x_faces) > 0) and r.x_faces[0] == 0.0
    assert len(r.c) == species and all(v.shape == (n + 2,) for v in r.c.values())
    assert r.field.shape == (n + 1,) and r.potential.shape == (n + 1,) and len(r.flux) == species
    assert r.t_profiles == r.t[-1]
    cdfi = (folder / "cdfi.dat").read_text()
    assert f"pot={r.final_potential:.15f};" in cdfi
    assert r.henderson is not None
    # The potential on the right face is the membrane potential of the last row.
    assert r.potential[-1] == pytest.approx(r.mempot[-1], rel=1e-5, abs=1e-9)
    # Without an input copy in the folder the species are numbered.
    assert list(r.c) == [f"species {k + 1}" for k in range(species)]


def test_read_results_takes_species_names_from_an_input_copy(tmp_path):
    folder = interactive_run(tmp_path, "bir2.inp")
    shutil.copy(tmp_path / "bir2.inp", folder / "bir2.inp")
    r = taviro.read_results(str(folder))
    assert r.species == ["Na+", "Cl-"] and list(r.flux) == ["Na+", "Cl-"]
    # A salt cell: the final potential of the electroneutral junction is close to Henderson's.
    assert r.final_potential == pytest.approx(r.henderson, rel=0.02)


def test_read_results_of_a_missing_folder(tmp_path):
    with pytest.raises(FileNotFoundError, match="not a result folder"):
        taviro.read_results(str(tmp_path / "nothing"))
def test_run_in_batch_mode(tmp_path):
    out = tmp_path / "out"
    r = taviro.run(os.path.join(SOURCE, "examples", "small.inp"), str(out), jacobian="band", taviro=PROGRAM)
    assert r.returncode == 0
    assert r.species == ["K+", "Cl-"]  # from the input copy in the output folder
    assert r.summary["jacobian"] == "band" and r.summary["exitCode"] == 0
    assert r.final_potential == pytest.approx(r.summary["membranePotential"], abs=1e-14)
    assert r.henderson == pytest.approx(r.summary["HenPot"], rel=1e-5)
    assert r.mempot[-1] == pytest.approx(r.final_potential, rel=1e-5)
    with pytest.raises(ValueError, match="jacobian"):
        taviro.run(os.path.join(SOURCE, "examples", "small.inp"), str(out), jacobian="sparse")
    with pytest.raises(FileNotFoundError):
        taviro.run(str(tmp_path / "missing.inp"), str(out), taviro=PROGRAM)


def test_run_with_bytes_that_are_not_utf8(tmp_path):
    # A Latin-1 "µ" in a species heading and in the paths: the run succeeds, the console and the
    # summary come back with U+FFFD in their place, and the summary says it replaced bytes.
    text = open(os.path.join(SOURCE, "examples", "small.inp"), "rb").read().replace(b"\nK+\n", b"\nK\xb5\n", 1)
    folder = os.fsencode(tmp_path) + b"/in\xb5"
    os.mkdir(folder)
    with open(folder + b"/case.inp", "wb") as f:
        f.write(text)
    out = os.fsdecode(os.fsencode(tmp_path) + b"/out\xb5")
    r = taviro.run(os.fsdecode(folder + b"/case.inp"), out, quiet=False, taviro=PROGRAM)
    assert r.returncode == 0
    assert r.species == ["K\ufffd", "Cl-"]
    assert r.summary["replacedBytes"] is True
    assert r.summary["parameters"]["species"][0]["name"] == "K\ufffd"
    assert r.summary["outputDir"].startswith(os.fsencode(tmp_path).decode("utf-8", "replace"))
    assert r.summary["outputDir"].endswith("/out\ufffd")
    assert "K\ufffd" in r.transcript
    assert "replacedBytes" not in taviro.run(os.path.join(SOURCE, "examples", "small.inp"), str(tmp_path / "plain"),
                                             taviro=PROGRAM).summary


def small_case(tmp_path, snapshots=False):
    """small.inp in tmp_path, with snapshot files switched on when asked."""
    lines = open(os.path.join(SOURCE, "examples", "small.inp"), encoding="utf-8").read().split("\n")
    if snapshots:
        lines[4] = "1"
    path = tmp_path / "small.inp"
    path.write_text("\n".join(lines))
    return str(path)


def batch_run(tmp_path, name, *options):
    out = tmp_path / name
    subprocess.run([PROGRAM, "-q", "-o", str(out), *options, small_case(tmp_path)], check=True, capture_output=True)
    return taviro.read_results(str(out))


def test_final_profiles_potential_and_henderson_at_full_precision(tmp_path):
    reference = batch_run(tmp_path, "csv", "--csv", "--summary", str(tmp_path / "csv" / "summary.json"))
    plain = batch_run(tmp_path, "plain")  # cdfi.dat and the input copy, no summary, no CSV files
    interior = slice(1, -1)
    for name in ("K+", "Cl-"):
        # cdfi.dat's 15 decimals against the CSV's 17 digits (values near 1 to 10 mol/m3)
        np.testing.assert_allclose(plain.c[name], reference.c[name], rtol=0, atol=2e-15)
    # The charge density inside the double layers is below the 7 digits of the profile files.
    excess = plain.c["K+"] - plain.c["Cl-"]
    assert np.all(excess[interior] != 0.0)
    np.testing.assert_allclose(excess, reference.c["K+"] - reference.c["Cl-"], rtol=0, atol=5e-15)
    scale = np.max(np.abs(reference.potential))
    np.testing.assert_allclose(plain.potential, reference.potential, rtol=0, atol=1e-13 * scale)
    np.testing.assert_allclose(plain.field, reference.field, rtol=1e-12, atol=0)
    assert reference.henderson == reference.summary["HenPot"]
    assert reference.final_potential == reference.summary["membranePotential"]
    # Without a summary: Henderson's formula on the input copy, to the last digits of the program's.
    assert plain.henderson == pytest.approx(reference.henderson, rel=1e-14)
    assert plain.final_potential == pytest.approx(reference.final_potential, rel=1e-12)


@pytest.mark.parametrize("summary_status, status", [(None, "running"), ("interrupted", "interrupted")])
def test_a_folder_whose_run_did_not_end_says_so(tmp_path, summary_status, status):
    finished = batch_run(tmp_path, "out", "--summary", str(tmp_path / "out" / "summary.json"))
    assert finished.status == "complete"
    # What a killed or an interrupted run leaves: the marker, and for the latter its summary.
    (tmp_path / "out" / "RUNNING").write_text("")
    if summary_status is not None:
        summary = dict(finished.summary, status=summary_status)
        (tmp_path / "out" / "summary.json").write_text(json.dumps(summary))
    with pytest.warns(RuntimeWarning, match=status):
        r = taviro.read_results(str(tmp_path / "out"))
    assert r.status == status and f"status='{status}'" in repr(r)


def test_interactive_folder_without_input_copy_keeps_the_six_digit_henderson(tmp_path):
    r = taviro.read_results(str(interactive_run(tmp_path, "small.inp")))
    hen = re.search(r"HenPot=([^;]+);", (tmp_path / "res.taviro" / "cdfi.dat").read_text()).group(1)
    assert r.henderson == float(hen)
    # The field and potential still at full precision: their scale from the last face's potential.
    assert r.potential[-1] == pytest.approx(r.final_potential, rel=1e-14)


def test_profile_history_of_a_run_with_snapshots(tmp_path):
    out = tmp_path / "snap"
    subprocess.run([PROGRAM, "-q", "-o", str(out), small_case(tmp_path, snapshots=True)], check=True,
                   capture_output=True)
    r = taviro.read_results(str(out))
    snapshots = glob.glob(str(out / "wyn*.dat"))
    assert len(snapshots) == len(r.t) and np.array_equal(r.t_history, r.t)
    assert r.c_history["K+"].shape == (len(r.t), len(r.x_faces))
    assert np.all(r.potential_history[0] == 0.0)
    np.testing.assert_allclose(r.c_history["Cl-"][-1], r.c["Cl-"][:-1], rtol=1e-6)
    np.testing.assert_allclose(r.potential_history[-1], r.potential, rtol=1e-6, atol=1e-12)
    assert batch_run(tmp_path, "none").t_history is None


def test_read_sweep(tmp_path):
    sweep = os.path.join(os.path.dirname(PROGRAM), "taviro-sweep")
    if not os.path.isfile(sweep):
        pytest.skip("taviro-sweep is not built beside the program")
    out = tmp_path / "sw"
    subprocess.run([sweep, small_case(tmp_path), "--set", "d=1e-5,2e-5", "-o", str(out), "--program", PROGRAM],
                   check=True, capture_output=True)
    s = taviro.read_sweep(str(out))
    assert s.table["id"] == ["d_1e-5", "d_2e-5"] and len(s) == 2
    assert list(s.table["d"]) == [1e-5, 2e-5] and s.table["status"] == ["ok", "ok"]
    # The header's units are read apart from the names.
    assert s.columns[:3] == ["id", "d", "status"]
    assert s.units["d"] == "m" and s.units["membranePotential"] == "V" and s.units["status"] == ""
    case = s.case("d_2e-5")
    assert case.final_potential == s.table["membranePotential"][1]
    assert case.henderson == s.table["HenPot"][1]
    with pytest.raises(KeyError, match="d_3e-5"):
        s.case("d_3e-5")
    # A text that a spreadsheet would take for a formula comes back without the table's apostrophe.
    with open(out / "summary.csv", "a") as f:
        f.write("'=x,'-1+2,-0.5\n")
    assert taviro.read_sweep(str(out)).table["id"][-1] == "=x"
    assert taviro.read_sweep(str(out)).table["d"][-1] == "-1+2"
    with pytest.raises(FileNotFoundError, match="not a sweep folder"):
        taviro.read_sweep(str(tmp_path))


def test_pandas_and_xarray_views(tmp_path):
    r = batch_run(tmp_path, "out")
    for module, call in (("pandas", lambda: r.to_dataframe("faces")), ("xarray", r.to_xarray)):
        try:
            __import__(module)
        except ImportError:
            with pytest.raises(ImportError, match=module):
                call()
            continue
        view = call()
        assert view is not None
    pytest.importorskip("pandas")
    frame = r.to_dataframe()
    assert list(frame.columns) == ["x", "c K+", "c Cl-", "zc_sum"] and len(frame) == len(r.x_nodes)
    assert np.array_equal(frame["c K+"].to_numpy(), r.c["K+"])
    pytest.importorskip("xarray")
    ds = r.to_xarray()
    assert np.array_equal(ds["c"].sel(species="Cl-").to_numpy(), r.c["Cl-"])
    assert np.array_equal(ds["mempot"].to_numpy(), r.mempot)


def test_run_finds_the_program_in_the_prefix_of_an_installed_module(tmp_path):
    # An installed layout: <prefix>/lib/python3/site-packages/taviro/ with the _install.py that cmake
    # --install writes, and the program in <prefix>/bin.
    package = tmp_path / "lib" / "python3" / "site-packages" / "taviro"
    shutil.copytree(os.path.dirname(taviro.__file__), package)
    (package / "_install.py").write_text("BIN_FROM_PACKAGE = '../../../../bin'\n")
    (tmp_path / "bin").mkdir()
    shutil.copy(PROGRAM if os.path.isabs(PROGRAM) else shutil.which(PROGRAM), tmp_path / "bin" / "taviro")
    env = {k: v for k, v in os.environ.items() if k not in ("TAVIRO_EXE", "PYTHONPATH")}
    env["PYTHONPATH"] = str(package.parent)
    found = subprocess.run([sys.executable, "-c", "from taviro import results; print(results._program(None))"],
                           env=env, capture_output=True, text=True, check=True, cwd=tmp_path).stdout.strip()
    assert found == str(tmp_path / "bin" / "taviro")
