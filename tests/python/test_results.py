"""taviro.read_results on the result folders of the bundled examples, and taviro.run in batch mode."""

import os
import shutil
import subprocess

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
