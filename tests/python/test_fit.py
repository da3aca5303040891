"""taviro.fit: the program taviro-fit run on a curve of the model itself, read back as arrays."""

import os
import subprocess

import numpy as np
import pytest

import taviro

SOURCE = os.environ.get("TAVIRO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SMALL = os.path.join(SOURCE, "examples", "small.inp")


def model_curve(tmp_path, times):
    """The model's membrane potential at `times` (taviro-fit --simulate at the base values)."""
    path = tmp_path / "times.csv"
    path.write_text("t\n" + "".join("%.10g\n" % t for t in times))
    subprocess.run([taviro.fit_program(), SMALL, "--data", str(path), "--simulate", "-o", str(tmp_path / "sim")],
                   check=True, capture_output=True)
    return np.loadtxt(tmp_path / "sim" / "fit.csv", delimiter=",", skiprows=1)[:, 1]


def test_fit_returns_estimates_covariance_and_curve(tmp_path):
    t = np.logspace(-7, 1, 30)
    sigma = 0.05e-3
    noisy = model_curve(tmp_path, t) + sigma * np.random.default_rng(3).standard_normal(len(t))
    data = tmp_path / "measured.csv"
    data.write_text("t,membranePotential,sigma\n" + "".join("%.10g,%.12g,%g\n" % (a, b, sigma) for a, b in zip(t, noisy)))

    r = taviro.fit(SMALL, str(data), ["diffusivity[K+]", "d=1e-6:1e-4"], str(tmp_path / "fit"),
                   start={"diffusivity[K+]": 3e-9, "d": 2e-5}, jobs=3)

    assert r.names == ["diffusivity[K+]", "d"] and r.converged
    truth = np.array([1.957e-9, 1e-5])
    assert np.all(np.abs(r.values - truth) < 4 * r.std_errors), (r.values, r.std_errors)
    assert r.covariance.shape == (2, 2) and np.allclose(np.sqrt(np.diag(r.covariance)), r.std_errors, rtol=1e-9)
    assert np.allclose(np.diag(r.correlation), 1.0)
    assert r.t.shape == r.data.shape == r.model.shape == r.residual.shape == (30,)
    assert np.allclose(r.residual, r.data - r.model, atol=1e-12) and np.allclose(r.sigma, sigma)
    assert r.forward_runs > 0


def test_fit_refusal_raises_with_the_programs_line(tmp_path):
    data = tmp_path / "measured.csv"
    data.write_text("t,membranePotential\n1,0\n2,0\n3,0\n")
    with pytest.raises(ValueError, match=r"--fit difusivity\[K\+\]: unknown value name"):
        taviro.fit(SMALL, str(data), ["difusivity[K+]"], str(tmp_path / "fit"))


def test_fit_of_a_spectrum_returns_complex_curves(tmp_path):
    layer = os.path.join(SOURCE, "examples", "impedance.inp")
    f = np.logspace(6, 11, 11)
    grid = tmp_path / "f.csv"
    grid.write_text("f\n" + "".join("%.10g\n" % x for x in f))
    subprocess.run([taviro.fit_program(), layer, "--data", str(grid), "--simulate", "-o", str(tmp_path / "sim")],
                   check=True, capture_output=True)
    z = np.loadtxt(tmp_path / "sim" / "fit.csv", delimiter=",", skiprows=1)
    data = tmp_path / "spectrum.csv"
    data.write_text("f,ReZ,ImZ\n" + "".join("%.10g,%.17g,%.17g\n" % tuple(row) for row in z))

    r = taviro.fit(layer, str(data), ["diffusivity[K+]"], str(tmp_path / "fit"), start={"diffusivity[K+]": 4e-9})

    assert r.kind == "f" and r.converged and abs(r.values[0] / 1.957e-9 - 1) < 1e-6
    assert r.data.dtype == complex and r.x.shape == r.model.shape == (11,)
    assert np.allclose(r.data, z[:, 1] + 1j * z[:, 2], rtol=1e-9)
