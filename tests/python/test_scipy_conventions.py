"""taviro.solve_ivp in the conventions of scipy.integrate.solve_ivp with an implicit method.

SciPy's documented behaviour is written down here as expected values; SciPy itself is not imported.
"""

import math
import warnings

import numpy as np
import pytest

import taviro


def decay(t, y):
    return -y


def rotation(t, y):
    return np.array([y[1], -y[0]])


def crossing(t, y):
    return y[0] - 0.5


crossing.terminal = True


def never(t, y):
    return 1.0 + 0.0 * y[0]


def call(fun=decay, t_span=(0.0, 1.0), y0=(1.0, 2.0), **kwargs):
    return taviro.solve_ivp(fun, t_span, y0, **kwargs)


END = "The solver successfully reached the end of the integration interval."
EVENT = "A termination event occurred."

# (name, keyword arguments of call(), the result's expected attributes: a value or a predicate)
CONVENTIONS = [
    ("no events: t_events and y_events are None", dict(), dict(t_events=None, y_events=None, message=END,
                                                               status=0, success=True)),
    ("an event that never fires: empty arrays of shape (0,)", dict(events=[never]),
     dict(t_events=lambda v: v[0].shape == (0,), y_events=lambda v: v[0].shape == (0,))),
    ("a terminal event: status 1 and SciPy's message", dict(events=crossing),
     dict(status=1, message=EVENT, t=lambda t: t[-1] == pytest.approx(math.log(2.0), abs=1e-3))),
    ("t0 == t_end returns y0", dict(t_span=(1.0, 1.0)),
     dict(status=0, message=END, t=lambda t: list(t) == [1.0], y=lambda y: y.tolist() == [[1.0], [2.0]],
          nfev=0)),
    ("an infinite t_end with a terminal event", dict(t_span=(0.0, np.inf), events=crossing),
     dict(status=1, t=lambda t: t[-1] == pytest.approx(math.log(2.0), abs=1e-3))),
    ("t_eval=[] stores no state", dict(t_eval=[]), dict(t=lambda t: t.shape == (0,),
                                                        y=lambda y: y.shape == (2, 0), status=0)),
    ("rtol and atol as lists", dict(rtol=[1e-6, 1e-8], atol=[1e-9, 1e-9]),
     dict(y=lambda y: np.allclose(y[:, -1], [math.exp(-1), 2 * math.exp(-1)], rtol=1e-6))),
    ("a complex y0 gives complex results", dict(fun=lambda t, y: -1j * y, y0=[1.0 + 0j], t_span=(0.0, 2.0),
                                                rtol=1e-8, atol=1e-10),
     dict(y=lambda y: y.dtype == complex and abs(y[0, -1] - np.exp(-2j)) < 1e-6)),
    ("a vectorized fun is called with columns", dict(fun=lambda t, y: -y if y.ndim == 2 else None,
                                                     vectorized=True),
     dict(status=0, y=lambda y: np.allclose(y[:, -1], [math.exp(-1), 2 * math.exp(-1)], rtol=1e-2))),
    ("args are handed to fun, jac and the events", dict(fun=lambda t, y, k: -k * y, args=(2.0,),
                                                        jac=lambda t, y, k: -k * np.eye(2),
                                                        events=lambda t, y, k: y[0] - 0.25 * k),
     dict(t_events=lambda v: v[0][0] == pytest.approx(math.log(2.0) / 2, abs=1e-3),
          y=lambda y: np.allclose(y[:, -1], [math.exp(-2), 2 * math.exp(-2)], rtol=1e-2))),
    ("args may be any sequence", dict(fun=lambda t, y, k: -k * y, args=[2.0]), dict(status=0)),
    ("a start at Unix time", dict(t_span=(1.7e9, 1.7e9 + 100.0)), dict(status=0, success=True)),
]


@pytest.mark.parametrize("name, kwargs, expected", CONVENTIONS, ids=[c[0] for c in CONVENTIONS])
def test_scipy_conventions(name, kwargs, expected):
    r = call(**kwargs)
    for key, value in expected.items():
        if callable(value):
            assert value(r[key]), f"{key} = {r[key]!r}"
        else:
            assert r[key] == value


@pytest.mark.parametrize("method", [None, "Radau", "BDF", "LSODA"])
def test_an_implicit_method_name_integrates_with_radau(method):
    reference = taviro.solve_ivp(rotation, (0.0, 3.0), [1.0, 0.0])
    r = taviro.solve_ivp(rotation, (0.0, 3.0), [1.0, 0.0], method)  # method is SciPy's fourth argument
    np.testing.assert_array_equal(r.y, reference.y)


def test_rtol_below_the_floor_warns_and_is_raised_to_it():
    with pytest.warns(UserWarning, match=r"At least one element of `rtol` is too small"):
        low = call(rtol=1e-15, atol=1e-12)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        floor = call(rtol=100 * np.finfo(float).eps, atol=1e-12)
    np.testing.assert_array_equal(low.y, floor.y)


def test_dense_output_extrapolates_beyond_the_interval():
    r = call(rtol=1e-10, atol=1e-12, dense_output=True)
    np.testing.assert_allclose(r.sol(1.0 + 1e-6), np.array([1.0, 2.0]) * math.exp(-1.0 - 1e-6), rtol=1e-8)
    np.testing.assert_allclose(r.sol(-1e-6), np.array([1.0, 2.0]) * math.exp(1e-6), rtol=1e-8)
    complex_sol = call(fun=lambda t, y: -1j * y, y0=[1.0 + 0j], dense_output=True, rtol=1e-10, atol=1e-12).sol
    assert abs(complex_sol(0.5)[0] - np.exp(-0.5j)) < 1e-8


def test_a_failure_says_why_without_the_integrators_lines():
    blow_up = call(fun=lambda t, y: y * y, y0=[1.0], t_span=(0.0, 2.0))  # y = 1/(1 - t)
    assert blow_up.status == -1 and not blow_up.success
    assert blow_up.message.startswith("Required step size is less than spacing between numbers.")
    assert "T0O" not in blow_up.message and "EXIT" not in blow_up.message

    nan = call(fun=lambda t, y: -y if t < 0.5 else np.full(2, np.nan))
    assert nan.status == -1
    assert "fun returned a value that is not finite (NaN or inf) at t = " in nan.message


class DuckSparse:
    """The part of a scipy.sparse matrix's interface the module relies on."""

    def __init__(self, dense):
        self._dense = np.asarray(dense, dtype=float)
        self.shape = self._dense.shape
        self.nnz = int(np.count_nonzero(self._dense))

    def toarray(self):
        return self._dense.copy()


def tridiagonal(n):
    return np.diag(-2.0 * np.ones(n)) + np.diag(np.ones(n - 1), 1) + np.diag(np.ones(n - 1), -1)


def heat(t, y):
    return tridiagonal(y.shape[0]) @ y


@pytest.mark.parametrize("form", ["sparse constant jac", "sparse jac from a callable with jac_sparsity",
                                  "jac_sparsity alone", "LSODA's lband and uband"])
def test_sparse_jacobians_and_patterns_are_used_as_a_band(form):
    n = 12
    y0 = np.linspace(0.0, 1.0, n)
    band = taviro.solve_ivp(heat, (0.0, 1.0), y0, jac_band=(1, 1),
                            jac=lambda t, y: taviro._ivp._dense_to_band(tridiagonal(n), (1, 1)))
    if form == "sparse constant jac":
        r = taviro.solve_ivp(heat, (0.0, 1.0), y0, jac=DuckSparse(tridiagonal(n)))
    elif form == "sparse jac from a callable with jac_sparsity":
        r = taviro.solve_ivp(heat, (0.0, 1.0), y0, jac=lambda t, y: DuckSparse(tridiagonal(n)),
                             jac_sparsity=DuckSparse(tridiagonal(n) != 0))
    elif form == "jac_sparsity alone":
        band = taviro.solve_ivp(heat, (0.0, 1.0), y0, jac_band=(1, 1))
        r = taviro.solve_ivp(heat, (0.0, 1.0), y0, jac_sparsity=tridiagonal(n) != 0)
    else:
        band = taviro.solve_ivp(heat, (0.0, 1.0), y0, jac_band=(1, 1))
        r = taviro.solve_ivp(heat, (0.0, 1.0), y0, method="LSODA", lband=1, uband=1)
    np.testing.assert_array_equal(r.y, band.y)


def test_a_sparse_jac_returned_by_a_callable_without_a_pattern_is_used_dense():
    n = 6
    y0 = np.linspace(0.0, 1.0, n)
    dense = taviro.solve_ivp(heat, (0.0, 1.0), y0, jac=lambda t, y: tridiagonal(n))
    r = taviro.solve_ivp(heat, (0.0, 1.0), y0, jac=lambda t, y: DuckSparse(tridiagonal(n)))
    np.testing.assert_array_equal(r.y, dense.y)


def test_a_complex_system_with_a_complex_jacobian_and_events():
    omega = 3.0 + 0.5j

    def event(t, y):
        return y[0].real

    r = taviro.solve_ivp(lambda t, y: -1j * omega * y, (0.0, 2.0), [1.0 + 0j], rtol=1e-9, atol=1e-12,
                         jac=lambda t, y: np.array([[-1j * omega]]), events=event)
    assert abs(r.y[0, -1] - np.exp(-2j * omega)) < 1e-7
    # Re exp(-i omega t) = exp(0.5 t) cos(3 t): zero at t = pi/6 + k pi/3.
    np.testing.assert_allclose(r.t_events[0], np.pi / 6 + np.arange(len(r.t_events[0])) * np.pi / 3, atol=1e-7)
    assert r.y_events[0].dtype == complex and r.y_events[0].shape == (len(r.t_events[0]), 1)
