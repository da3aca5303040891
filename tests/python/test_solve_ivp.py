"""taviro.solve_ivp against reference values, on DAEs, with events, the dense solution and its errors."""

import gc
import inspect
import math
import os
import re
import signal
import subprocess
import sys
import textwrap
import time
import weakref

import numpy as np
import pytest

import taviro

# ---- Standard stiff problems (definitions and reference end values as in the peers' tables) --------


def vdpol(t, y):
    return [y[1], ((1.0 - y[0] ** 2) * y[1] - y[0]) / 1e-6]


def vdpol_jac(t, y):
    return [[0.0, 1.0], [(-2.0 * y[0] * y[1] - 1.0) / 1e-6, (1.0 - y[0] ** 2) / 1e-6]]


def rober(t, y):
    return [-0.04 * y[0] + 1e4 * y[1] * y[2],
            0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] ** 2,
            3e7 * y[1] ** 2]


def rober_jac(t, y):
    return [[-0.04, 1e4 * y[2], 1e4 * y[1]],
            [0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1]],
            [0.0, 6e7 * y[1], 0.0]]


VDPOL_END = np.array([1.7061674375414162, -8.928100165530047e-1])
ROBER_END = np.array([2.083340149701255e-8, 8.333360770334713e-14, 9.99999979166505e-1])


def correct_digits(y, ref, scale):
    return -math.log10(np.max(np.abs(y - ref) / (np.abs(ref) + scale)))


@pytest.mark.parametrize("name, fun, jac, span, y0, scale, ref", [
    ("vdpol", vdpol, vdpol_jac, (0.0, 2.0), [2.0, -0.66], 1.0, VDPOL_END),
    ("rober", rober, rober_jac, (0.0, 1e11), [1.0, 0.0, 0.0], 1e-6, ROBER_END),
])
@pytest.mark.parametrize("with_jac", [False, True])
def test_stiff_problems_reach_their_reference_values(name, fun, jac, span, y0, scale, ref, with_jac):
    for rtol, digits in ((1e-6, 4.5), (1e-10, 9.0)):
        r = taviro.solve_ivp(fun, span, y0, rtol=rtol, atol=rtol * scale, jac=jac if with_jac else None)
        assert r.success and r.status == 0, r.message
        assert r.t[0] == span[0] and r.t[-1] == span[1]
        assert r.y.shape == (len(y0), len(r.t))
        scd = correct_digits(r.y[:, -1], ref, scale)
        assert scd >= digits, f"{name} rtol {rtol}: {scd:.2f} correct digits"
        assert r.nfev == r.stats["nfev"] and r.njev >= 1 and r.nlu >= r.njev


# Air-pollution chemistry (POLLU, Verwer 1994): 20 species, 25 reactions. Reaction j runs at k_j times
# the product of its reactants and changes the species by the signed counts given with it.
POLLU_REACTIONS = [
    (0.35, (1,), {1: -1, 2: 1, 3: 1}),
    (26.6, (2, 4), {1: 1, 2: -1, 4: -1}),
    (12300.0, (5, 2), {1: 1, 2: -1, 5: -1, 6: 1}),
    (8.6e-4, (7,), {5: 2, 7: -1, 8: 1}),
    (8.2e-4, (7,), {7: -1, 8: 1}),
    (15000.0, (7, 6), {5: 1, 6: -1, 7: -1, 8: 1}),
    (1.3e-4, (9,), {5: 1, 8: 1, 9: -1, 10: 1}),
    (24000.0, (9, 6), {6: -1, 9: -1, 11: 1}),
    (16500.0, (11, 2), {1: 1, 2: -1, 10: 1, 11: -1, 12: 1}),
    (9000.0, (11, 1), {1: -1, 11: -1, 13: 1}),
    (0.022, (13,), {1: 1, 11: 1, 13: -1}),
    (12000.0, (10, 2), {1: 1, 2: -1, 10: -1, 14: 1}),
    (1.88, (14,), {5: 1, 7: 1, 14: -1}),
    (16300.0, (1, 6), {1: -1, 6: -1, 15: 1}),
    (4.8e6, (3,), {3: -1, 4: 1}),
    (3.5e-4, (4,), {4: -1, 16: 1}),
    (0.0175, (4,), {3: 1, 4: -1}),
    (1e8, (16,), {6: 2, 16: -1}),
    (4.44e11, (16,), {3: 1, 16: -1}),
    (1240.0, (17, 6), {5: 1, 6: -1, 17: -1, 18: 1}),
    (2.1, (19,), {2: 1, 19: -1}),
    (5.78, (19,), {1: 1, 3: 1, 19: -1}),
    (0.0474, (1, 4), {1: -1, 4: -1, 19: 1}),
    (1780.0, (19, 1), {1: -1, 19: -1, 20: 1}),
    (3.12, (20,), {1: 1, 19: 1, 20: -1}),
]
POLLU_START = {2: 0.2, 4: 0.04, 7: 0.1, 8: 0.3, 9: 0.01, 17: 0.007}
POLLU_END = np.array([
    5.646255480022769e-2, 1.342484130422339e-1, 4.139734331099427e-9, 5.523140207484359e-3,
    2.018977262302196e-7, 1.464541863493966e-7, 7.784249118997964e-2, 3.245075353396018e-1,
    7.494013383880406e-3, 1.622293157301561e-8, 1.135863833257075e-8, 2.230505975721359e-3,
    2.08716288279863e-4, 1.396921016840158e-5, 8.964884856898295e-3, 4.352846369330103e-18,
    6.899219696263405e-3, 1.007803037365946e-4, 1.772146513969984e-6, 5.682943292316392e-5])


def pollu():
    stoichiometry = np.zeros((20, len(POLLU_REACTIONS)))
    for j, (_, _, changes) in enumerate(POLLU_REACTIONS):
        for species, count in changes.items():
            stoichiometry[species - 1, j] = count

    def rates(y):
        return np.array([k * np.prod(y[[i - 1 for i in reactants]]) for k, reactants, _ in POLLU_REACTIONS])

    def jac(t, y):
        d_rates = np.zeros((len(POLLU_REACTIONS), 20))
        for j, (k, reactants, _) in enumerate(POLLU_REACTIONS):
            for a in reactants:  # no reaction has a reactant twice
                d_rates[j, a - 1] += k * np.prod([y[b - 1] for b in reactants if b != a])
        return stoichiometry @ d_rates

    y0 = np.zeros(20)
    for species, value in POLLU_START.items():
        y0[species - 1] = value
    return (lambda t, y: stoichiometry @ rates(y)), jac, y0


@pytest.mark.parametrize("rtol, digits", [(1e-6, 5.0), (1e-10, 10.0), (1e-14, 11.5)])
def test_accuracy_follows_rtol_through_a_stiff_transient(rtol, digits):
    # POLLU's error is made in its first hundredth of a second, where the stiff transient cuts the
    # order of the method and the step error estimate is about the error itself; rtol must hold
    # that estimate (the rule of SciPy's solve_ivp), not a looser one derived from it, and a request
    # tighter than the integrator's floor is served at the floor.
    fun, jac, y0 = pollu()
    r = taviro.solve_ivp(fun, (0.0, 60.0), y0, rtol=rtol, atol=rtol, jac=jac)
    assert r.success, r.message
    scd = correct_digits(r.y[:, -1], POLLU_END, 1.0)
    assert scd >= digits, f"POLLU rtol {rtol}: {scd:.2f} correct digits"


def test_banded_jacobian_on_the_heat_equation():
    # y' = A y, A the second difference on 40 points with Dirichlet ends: exact solution by the
    # eigen-decomposition of the symmetric A.
    n = 40
    main, off = -2.0 * n * n, 1.0 * n * n
    a = np.diag(np.full(n, main)) + np.diag(np.full(n - 1, off), 1) + np.diag(np.full(n - 1, off), -1)
    banded = np.zeros((3, n))
    banded[0, 1:] = off   # upper diagonal: row upper + i - j = 0 for j = i + 1
    banded[1, :] = main
    banded[2, :-1] = off  # lower diagonal
    y0 = np.sin(np.pi * np.arange(1, n + 1) / (n + 1)) + 0.3 * np.sin(7 * np.pi * np.arange(1, n + 1) / (n + 1))
    w, v = np.linalg.eigh(a)
    exact = v @ (np.exp(w * 0.01) * (v.T @ y0))
    calls = {"jac": 0}

    def jac(t, y):
        calls["jac"] += 1
        return banded

    r = taviro.solve_ivp(lambda t, y: a @ y, (0.0, 0.01), y0, rtol=1e-9, atol=1e-12, jac=jac, jac_band=(1, 1))
    assert r.success
    assert calls["jac"] == r.njev >= 1
    np.testing.assert_allclose(r.y[:, -1], exact, rtol=1e-6, atol=1e-10)
    dense = taviro.solve_ivp(lambda t, y: a @ y, (0.0, 0.01), y0, rtol=1e-9, atol=1e-12, jac=a)
    np.testing.assert_allclose(r.y[:, -1], dense.y[:, -1], rtol=1e-8, atol=1e-12)


# ---- The pendulum as a DAE -------------------------------------------------------------------------
# Unit mass and length, g = 1: x' = u, y' = v, u' = -lam x, v' = -lam y - 1, and a constraint with the
# mass matrix diag(1, 1, 1, 1, 0). Index 3: x^2 + y^2 - 1 = 0; index 2: x u + y v = 0.


def pendulum(form):
    def f(t, z):
        x, y, u, v, lam = z
        constraint = x * x + y * y - 1.0 if form == 3 else x * u + y * v
        return [u, v, -lam * x, -lam * y - 1.0, constraint]

    mass = np.diag([1.0, 1.0, 1.0, 1.0, 0.0])
    index = (4, 1, 0) if form == 2 else (2, 2, 1)
    return f, mass, index


@pytest.fixture(scope="module")
def pendulum_reference():
    f, mass, index = pendulum(2)
    r = taviro.solve_ivp(f, (0.0, 10.0), [1.0, 0.0, 0.0, 0.0, 0.0], rtol=1e-12, atol=1e-12, mass=mass,
                         index=index)
    assert r.success, r.message
    return r.y[:4, -1]


@pytest.mark.parametrize("form", [2, 3])
@pytest.mark.parametrize("tol, digits", [(1e-4, 1.5), (1e-6, 3.0), (1e-10, 6.0)])
def test_pendulum_dae(form, tol, digits, pendulum_reference):
    f, mass, index = pendulum(form)
    r = taviro.solve_ivp(f, (0.0, 10.0), [1.0, 0.0, 0.0, 0.0, 0.0], rtol=tol, atol=tol, mass=mass, index=index)
    assert r.success, f"index {form}, tol {tol}: {r.message}"
    error = np.max(np.abs(r.y[:4, -1] - pendulum_reference))
    assert -math.log10(error) >= digits, f"index {form}, tol {tol}: error {error:.3g}"


# ---- Events ----------------------------------------------------------------------------------------


def falling(t, y):
    return [y[1], -9.81]


def test_events_directions_terminal_and_several_per_step():
    # y = sin t on [0, 20]: rising zeros at 2 pi k, falling at pi (2k + 1); y - 0.5 crossed twice per period.
    def up(t, y):
        return y[0]
    up.direction = 1

    def down(t, y):
        return y[0]
    down.direction = -1

    def level(t, y):
        return y[0] - 0.5

    r = taviro.solve_ivp(lambda t, y: [y[1], -y[0]], (0.0, 20.0), [0.0, 1.0], rtol=1e-10, atol=1e-12,
                         events=[up, down, level], max_step=50.0)
    assert r.status == 0
    np.testing.assert_allclose(r.t_events[0], [2 * np.pi, 4 * np.pi, 6 * np.pi], atol=1e-7)
    np.testing.assert_allclose(r.t_events[1], [np.pi, 3 * np.pi, 5 * np.pi], atol=1e-7)
    expected = sorted(t for k in range(4) for t in (np.pi / 6 + 2 * np.pi * k, 5 * np.pi / 6 + 2 * np.pi * k) if t < 20)
    np.testing.assert_allclose(r.t_events[2], expected, atol=1e-7)
    assert r.y_events[2].shape == (len(expected), 2)
    np.testing.assert_allclose(r.y_events[2][:, 0], 0.5, atol=1e-7)

    def ground(t, y):
        return y[0]
    ground.terminal = True
    ground.direction = -1
    r = taviro.solve_ivp(falling, (0.0, 10.0), [10.0, 0.0], rtol=1e-10, atol=1e-10, events=ground)
    assert r.status == 1 and r.success
    assert r.t[-1] == pytest.approx(math.sqrt(2 * 10.0 / 9.81), abs=1e-8)
    assert r.t_events[0][0] == pytest.approx(math.sqrt(2 * 10.0 / 9.81), abs=1e-8)

    never = lambda t, y: 1.0 + y[0] * 0.0  # noqa: E731
    r = taviro.solve_ivp(falling, (0.0, 1.0), [10.0, 0.0], events=[never])
    assert r.status == 0 and r.t_events[0].shape == (0,) and r.y_events[0].shape == (0,)


def test_dense_solution_between_output_times():
    r = taviro.solve_ivp(lambda t, y: -y, (0.0, 3.0), [1.0, 2.0], rtol=1e-10, atol=1e-12, t_eval=[0.0, 1.0, 3.0],
                         dense_output=True)
    np.testing.assert_array_equal(r.t, [0.0, 1.0, 3.0])
    np.testing.assert_allclose(r.y, np.outer([1.0, 2.0], np.exp(-r.t)), rtol=1e-8)
    times = np.linspace(0.0, 3.0, 31)
    np.testing.assert_allclose(r.sol(times), np.outer([1.0, 2.0], np.exp(-times)), rtol=1e-7)
    assert r.sol(0.25).shape == (2,)
    assert r.sol(np.float64(0.25)).shape == (2,)
    # Outside the interval the first or last step's polynomial extrapolates.
    np.testing.assert_allclose(r.sol(3.0 + 1e-9), np.array([1.0, 2.0]) * math.exp(-3.0), rtol=1e-7)
    np.testing.assert_allclose(r.sol(-1e-9), [1.0, 2.0], rtol=1e-7)
    assert taviro.solve_ivp(lambda t, y: -y, (0.0, 1.0), [1.0]).sol is None


def test_backward_integration_at_output_times():
    r = taviro.solve_ivp(lambda t, y: -y, (1.0, 0.0), [1.0], rtol=1e-10, atol=1e-12, t_eval=[1.0, 0.5, 0.0])
    np.testing.assert_array_equal(r.t, [1.0, 0.5, 0.0])
    np.testing.assert_allclose(r.y[0], np.exp(1.0 - r.t), rtol=1e-8)


def test_stats_report_the_first_step_tried():
    # A given first step is the first step; the estimate starts at Unix time, where a fixed 1e-6
    # lies below the spacing of the numbers, with a step of the problem's own scale, and a stiff
    # start off its slow manifold (VDPOL) with one that the integrator takes at its first attempt.
    given = taviro.solve_ivp(lambda t, y: -y, (0.0, 1.0), [1.0], first_step=0.01)
    assert given.stats["first_step"] == 0.01 and given.t[1] == 0.01
    unix = taviro.solve_ivp(lambda t, y: -(y - np.cos(t - 1.7e9)), (1.7e9, 1.7e9 + 100.0), [0.0],
                            rtol=1e-6, atol=1e-6)
    assert unix.status == 0 and unix.stats["first_step"] > 1e-3
    vdpol = taviro.solve_ivp(lambda t, y: [y[1], ((1 - y[0] ** 2) * y[1] - y[0]) / 1e-6], (0.0, 0.1),
                             [2.0, -0.66], rtol=1e-6, atol=1e-6)
    assert vdpol.status == 0 and vdpol.t[1] - vdpol.t[0] == vdpol.stats["first_step"]
    assert taviro.solve_ivp(lambda t, y: -y, (0.0, 0.0), [1.0]).stats["first_step"] == 0.0


def test_integer_and_strided_inputs_are_converted():
    y0 = np.arange(6, dtype=np.int64)[::2]  # [0, 2, 4], integers, not contiguous
    r = taviro.solve_ivp(lambda t, y: -y, (0, 1), y0, rtol=1e-9, atol=1e-12, t_eval=np.array([1]))
    np.testing.assert_allclose(r.y[:, -1], [0.0, 2 * math.exp(-1), 4 * math.exp(-1)], rtol=1e-7)


# ---- The objects handed to and returned by the callables --------------------------------------------
# The core hands t and y in objects it fills again for the next call unless the callable kept them,
# and reads a returned array in place when it can: every way of returning dy/dt gives the same
# integration, bit for bit, and whatever a callable kept keeps the values it was called with.


def _rotation(y):
    return np.array([y[1], -y[0]])


def _preallocated():
    out = np.empty(2)

    def fun(t, y):
        out[0], out[1] = y[1], -y[0]
        return out
    return fun


def _in_place(t, y):
    y[0], y[1] = y[1], -y[0]
    return y


RETURN_KINDS = [
    ("new array", lambda t, y: _rotation(y)),
    ("list", lambda t, y: [y[1], -y[0]]),
    ("the same array every call", _preallocated()),
    ("its argument, changed in place", _in_place),
    ("a strided view", lambda t, y: np.repeat(_rotation(y), 2)[::2]),
]


@pytest.mark.parametrize("kind, fun", RETURN_KINDS, ids=[k[0] for k in RETURN_KINDS])
def test_every_way_of_returning_dydt_integrates_alike(kind, fun):
    def solve(f):
        return taviro.solve_ivp(f, (0.0, 3.0), [1.0, 0.0], rtol=1e-8, atol=1e-10,
                                jac=lambda t, y: np.array([[0.0, 1.0], [-1.0, 0.0]]))
    reference, r = solve(lambda t, y: _rotation(y)), solve(fun)
    assert r.nfev == reference.nfev
    np.testing.assert_array_equal(r.y, reference.y)


def test_callables_keep_the_t_and_y_they_were_called_with():
    kept = []

    def keeping(label):
        def call(t, y):
            kept.append((label, t, y, t.hex(), y.copy()))  # float(t) would be t itself
            if label == "view":
                kept.append((label, t, y[:1], t.hex(), y[:1].copy()))
            return _rotation(y) if label != "jac" else np.array([[0.0, 1.0], [-1.0, 0.0]])
        return call

    calls = {"n": 0}

    def fun(t, y):  # keeps every third call's t and y, and a view of y every fifth
        calls["n"] += 1
        if calls["n"] % 5 == 0:
            return keeping("view")(t, y)
        if calls["n"] % 3 == 0:
            return keeping("fun")(t, y)
        return _rotation(y)

    r = taviro.solve_ivp(fun, (0.0, 3.0), [1.0, 0.0], rtol=1e-8, atol=1e-10, jac=keeping("jac"))
    assert r.success and len(kept) > 50
    for label, t, y, t_then, y_then in kept:
        assert t.hex() == t_then, f"{label}: t changed from {float.fromhex(t_then)} to {t}"
        np.testing.assert_array_equal(y, y_then, err_msg=label)

    watched, changed = [], []

    def weakly(t, y):  # keeps only weak references: an array seen through one must not change either
        changed.extend(ref() for ref, y_then in watched if ref() is not None and not np.array_equal(ref(), y_then))
        watched.append((weakref.ref(y), y.copy()))
        return _rotation(y)
    taviro.solve_ivp(weakly, (0.0, 1.0), [1.0, 0.0])
    assert not changed


IN_PLACE_CHANGES = [
    ("shape", lambda y: setattr(y, "shape", (2, 1))),
    ("dtype", lambda y: setattr(y, "dtype", np.int64)),
    ("read-only", lambda y: y.setflags(write=False)),
]


@pytest.mark.parametrize("name, change", IN_PLACE_CHANGES, ids=[c[0] for c in IN_PLACE_CHANGES])
def test_a_callable_may_change_its_y_in_place(name, change):
    seen = set()

    def fun(t, y):
        seen.add((y.shape, y.dtype, y.flags.writeable))
        dydt = _rotation(y)
        change(y)
        return dydt
    reference = taviro.solve_ivp(lambda t, y: _rotation(y), (0.0, 3.0), [1.0, 0.0], rtol=1e-8)
    r = taviro.solve_ivp(fun, (0.0, 3.0), [1.0, 0.0], rtol=1e-8)
    assert seen == {((2,), np.dtype(np.float64), True)}
    np.testing.assert_array_equal(r.y, reference.y)


def test_callback_clock_windows_every_call_and_only_the_calls():
    # One window per call of fun, jac and an event, and one per callable for the release of its last
    # result; the time inside them is what the callables spent, a part of the call's wall time. The
    # clock lives in the benchmarks' build of the core only.
    timed = pytest.importorskip("taviro._core_timed")
    assert not hasattr(taviro._core, "clock_readings")
    calls = {"fun": 0, "jac": 0, "event": 0}

    def counted(name, f):
        def call(t, y):
            calls[name] += 1
            if name == "fun":
                time.sleep(2e-5)  # 20 us a call, far above the clock's resolution
            return f(t, y)
        return call

    start = time.perf_counter()
    r = taviro.solve_ivp(counted("fun", lambda t, y: _rotation(y)), (0.0, 3.0), [1.0, 0.0], rtol=1e-6,
                         jac=counted("jac", lambda t, y: np.array([[0.0, 1.0], [-1.0, 0.0]])),
                         events=[counted("event", lambda t, y: y[0] - 0.5)], _time_callbacks=True)
    wall = time.perf_counter() - start
    assert r.rhs_calls == r.nfev == calls["fun"] and r.njev == calls["jac"]
    assert r.clock_windows == sum(calls.values()) + 3
    assert 2e-5 * calls["fun"] <= r.callback_seconds <= wall, (r.callback_seconds, wall)
    readings = timed.clock_readings(r.clock_windows)
    assert 0.0 <= readings["inside_seconds"] <= readings["whole_seconds"] < r.callback_seconds


# ---- The integrator's options ----------------------------------------------------------------------


def test_defaults_and_keywords_come_from_the_option_table():
    # The module restates no default: solve_ivp's stage counts and every keyword option are the rows
    # of the integrator's table, and a keyword at its default integrates bit for bit as without it.
    rows = {row["name"]: row for row in taviro._core.option_table()}
    defaults = inspect.signature(taviro.solve_ivp).parameters
    assert defaults["min_stages"].default == rows["minStages"]["default"] == 3
    assert defaults["max_stages"].default == rows["maxStages"]["default"] == 7
    options = taviro.integrator_options()
    assert options["safety_factor"] == (0.9, "WORK(2)", rows["safetyFactor"]["meaning"])
    assert options["max_newton_iterations"][:2] == (7, "IWORK(3)")
    assert set(options) == {re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name).lower()
                            for name, row in rows.items() if row["surface"] == "tuning"}
    plain = taviro.solve_ivp(vdpol, (0.0, 2.0), [2.0, -0.66], rtol=1e-6)
    at_defaults = taviro.solve_ivp(vdpol, (0.0, 2.0), [2.0, -0.66], rtol=1e-6,
                                   **{key: value[0] for key, value in options.items()})
    np.testing.assert_array_equal(at_defaults.y, plain.y)
    assert at_defaults.stats == plain.stats


@pytest.mark.parametrize("keyword, value", [("max_newton_iterations", 2), ("safety_factor", 0.5),
                                            ("step_control_mode", 2), ("max_step_ratio", 2.0)])
def test_an_option_keyword_reaches_the_integrator(keyword, value):
    plain = taviro.solve_ivp(vdpol, (0.0, 2.0), [2.0, -0.66], rtol=1e-6)
    changed = taviro.solve_ivp(vdpol, (0.0, 2.0), [2.0, -0.66], rtol=1e-6, **{keyword: value})
    assert changed.success
    assert changed.stats != plain.stats
    np.testing.assert_allclose(changed.y[:, -1], plain.y[:, -1], rtol=1e-3)


# ---- Errors ----------------------------------------------------------------------------------------

def _event_with_direction(direction):
    def g(t, y):
        return y[0] - 0.5
    g.direction = direction
    return g


ERRORS = [
    # (name, keyword arguments over a valid call, exception, text)
    ("fun not callable", dict(fun=3), TypeError, "fun must be callable"),
    ("t_span not a pair", dict(t_span=1.0), TypeError, "t_span"),
    ("t0 infinite", dict(t_span=(-np.inf, 1.0)), ValueError, "finite t0"),
    ("infinite t_end without a terminal event", dict(t_span=(0.0, np.inf)), ValueError, "terminal event"),
    ("y0 two-dimensional", dict(y0=[[1.0], [2.0]]), ValueError, "one-dimensional"),
    ("y0 of strings", dict(y0=["a", "b"]), TypeError, "real numbers"),
    ("y0 not finite", dict(y0=[1.0, np.nan]), ValueError, "y0 must be finite"),
    ("rtol of the wrong size", dict(rtol=[1e-3] * 3), ValueError, "rtol"),
    ("atol of the wrong size", dict(atol=[1e-6, 1e-6, 1e-6]), ValueError, "atol"),
    ("negative atol", dict(atol=-1.0), ValueError, "`atol` must be positive."),
    ("atol zero", dict(atol=0.0), ValueError, "atol = 0 is not supported"),
    ("atol zero in one component", dict(atol=[1e-6, 0.0]), ValueError, "atol = 0 is not supported"),
    ("explicit method", dict(method="RK45"), ValueError, "explicit method"),
    ("unknown method", dict(method="Euler"), ValueError, "not supported"),
    ("args not a sequence", dict(args=2.0), TypeError, "Supplied 'args' cannot be unpacked."),
    ("jac_sparsity of the wrong shape", dict(jac_sparsity=np.ones((3, 3))), ValueError, "jac_sparsity"),
    ("jac_band and lband", dict(jac_band=(0, 0), lband=1), ValueError, "lband"),
    ("atol not finite", dict(atol=[1e-6, np.inf]), ValueError, "atol must be non-negative and finite"),
    ("atol of a NumPy scalar not finite", dict(atol=np.float64(np.nan)), ValueError, "atol"),
    ("jac of the wrong shape", dict(jac=np.eye(3)), ValueError, "shape"),
    ("band too wide", dict(jac_band=(2, 0), jac=lambda t, y: np.zeros((3, 2))), ValueError, "jac_band"),
    ("band not integers", dict(jac_band=(0.5, 1)), TypeError, "jac_band"),
    ("mass of the wrong shape", dict(mass=np.eye(3)), ValueError, "mass"),
    ("mass_band without mass", dict(mass_band=(0, 0)), ValueError, "mass_band"),
    ("index counts not adding up", dict(index=(1, 0, 0)), ValueError, "index"),
    ("t_eval outside", dict(t_eval=[0.5, 2.0]), ValueError, "t_eval must lie within t_span"),
    ("t_eval not finite", dict(t_eval=[0.5, np.nan]), ValueError, "t_eval must be finite"),
    ("t_eval unsorted", dict(t_eval=[0.5, 0.2]), ValueError, "sorted"),
    ("t_eval repeated", dict(t_eval=[0.5, 0.5]), ValueError, "sorted"),
    ("t_eval ascending, span backward", dict(t_span=(1.0, 0.0), t_eval=[0.2, 0.5]), ValueError, "sorted"),
    ("stage count", dict(max_stages=4), ValueError, "max_stages"),
    ("stage order", dict(min_stages=7, max_stages=3), ValueError, "min_stages"),
    ("first step", dict(first_step=0.0), ValueError, "first_step"),
    ("first step beyond the span", dict(first_step=2.0), ValueError, "`first_step` exceeds bounds."),
    ("event not callable", dict(events=[1]), TypeError, "events"),
    ("event direction nan", dict(events=[_event_with_direction(np.nan)]), ValueError,
     "direction must be a number"),
    ("fun of the wrong size", dict(fun=lambda t, y: [1.0, 2.0, 3.0]), ValueError, "fun returned"),
    ("fun of text", dict(fun=lambda t, y: "ab"), ValueError, "fun must return"),
    ("fun returning a column", dict(fun=lambda t, y: np.reshape(-y, (2, 1))), ValueError,
     r"shape \(2, 1\), expected \(2,\)"),
    ("fun complex for a real y0", dict(fun=lambda t, y: -1j * y), ValueError, "complex dtype"),
    ("vectorized fun of the wrong shape", dict(fun=lambda t, y: -y[:1], vectorized=True), ValueError, "shape"),
    # The integrator's options by keyword: checked by the integrator itself, with its own line.
    ("unknown keyword", dict(safety=0.5), TypeError, "unexpected keyword argument 'safety'"),
    ("integer option as a float", dict(max_newton_iterations=2.5), TypeError, "max_newton_iterations"),
    ("real option as text", dict(safety_factor="0.5"), TypeError, "safety_factor"),
    ("option refused by the integrator", dict(safety_factor=1.5), ValueError,
     r"CURIOUS INPUT FOR WORK\(2\)= 1.5"),
    ("joint check of two options", dict(min_step_ratio=2.0), ValueError, r"CURIOUS INPUT WORK\(8,9\)= 2 8"),
]


@pytest.mark.parametrize("name, change, error, text", ERRORS, ids=[e[0] for e in ERRORS])
def test_bad_arguments_raise_with_the_reason(name, change, error, text):
    args = dict(fun=lambda t, y: -y, t_span=(0.0, 1.0), y0=[1.0, 2.0])
    args.update(change)
    with pytest.raises(error, match=text):
        taviro.solve_ivp(args.pop("fun"), args.pop("t_span"), args.pop("y0"), **args)


def test_solves_nested_too_deep_raise_recursion_error():
    # Each nested solve holds C frames that Python's recursion limit does not count: with the limit
    # raised, 3000 levels once ran off the C stack. The 100th nested solve still runs, the 101st not.
    def nested(depth, reached):
        started = [False]

        def fun(t, y):
            reached[0] = max(reached[0], depth)
            if not started[0]:
                started[0] = True
                taviro.solve_ivp(nested(depth + 1, reached), (0.0, 1e-3), [1.0])
            return -y
        return fun

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(1_000_000)
    try:
        reached = [0]
        with pytest.raises(RecursionError, match="nested more than 100 deep"):
            taviro.solve_ivp(nested(1, reached), (0.0, 1e-3), [1.0])
        assert reached[0] == 100
    finally:
        sys.setrecursionlimit(limit)
    r = taviro.solve_ivp(lambda t, y: -y, (0.0, 1.0), [1.0])  # the count is back at zero
    assert r.success


class Marker(Exception):
    pass


@pytest.mark.parametrize("where", ["fun", "jac", "event"])
def test_exception_in_a_callback_is_reraised_unchanged(where):
    calls = {"n": 0}

    def fun(t, y):
        calls["n"] += 1
        if where == "fun" and calls["n"] == 25:
            raise Marker("from fun")
        return -y

    def jac(t, y):
        if where == "jac":
            raise Marker("from jac")
        return -np.eye(1)

    def event(t, y):
        if where == "event" and t > 0.3:
            raise Marker("from event")
        return y[0] - 0.01

    with pytest.raises(Marker, match=f"from {where}") as caught:
        taviro.solve_ivp(fun, (0.0, 5.0), [1.0], jac=jac, events=[event], rtol=1e-8)
    assert type(caught.value) is Marker


def test_ctrl_c_interrupts_a_long_integration():
    script = textwrap.dedent("""
        import sys, taviro
        print("ready", flush=True)
        try:
            taviro.solve_ivp(lambda t, y: [y[1], -y[0]], (0.0, 1e9), [1.0, 0.0], rtol=1e-10, atol=1e-10)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(0)
        sys.exit(3)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, env=os.environ)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=60)
    assert child.returncode == 0 and "interrupted" in out


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def test_thousands_of_small_solves_keep_memory_steady():
    def run_batch():
        for _ in range(1000):
            r = taviro.solve_ivp(vdpol, (0.0, 0.1), [2.0, -0.66], rtol=1e-4, dense_output=True,
                                 events=[lambda t, y: y[0]])
            assert r.success
        gc.collect()

    run_batch()
    before = resident_kib()
    run_batch()
    run_batch()
    grown = resident_kib() - before
    assert grown < 4096, f"resident memory grew by {grown} KiB over 2000 solves"
