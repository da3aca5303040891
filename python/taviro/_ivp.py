"""solve_ivp: the Radau IIA integrator of TAVIRO in the calling conventions of SciPy's solve_ivp.

Every argument is checked and converted here, once, before the integration starts; the compiled
core (taviro._core) then calls back into Python only for fun, jac and the events.
"""

import math
import numbers
import re

import numpy as np

from . import _core

__all__ = ["solve_ivp", "OdeResult", "integrator_options"]

# The integrator's option table, as the compiled core exports it: the defaults below are read from it,
# never restated. Options of surface "tuning" are keywords of solve_ivp, in snake case.
_OPTION_TABLE = {row["name"]: row for row in _core.option_table()}
_DEFAULT_MIN_STAGES = _OPTION_TABLE["minStages"]["default"]
_DEFAULT_MAX_STAGES = _OPTION_TABLE["maxStages"]["default"]


def _snake_case(name):
    return re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name).lower()


_TUNING = {_snake_case(name): row for name, row in _OPTION_TABLE.items() if row["surface"] == "tuning"}


def integrator_options():
    """The integrator's options that solve_ivp takes by keyword: {keyword: (default, slot, meaning)}."""
    return {key: (row["default"], row["slot"], row["meaning"]) for key, row in _TUNING.items()}


class OdeResult(dict):
    """The result of solve_ivp: a dict whose keys are also attributes (res.t, res["t"])."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError as missing:
            raise AttributeError(name) from missing

    def __dir__(self):
        return list(self.keys())

    def __repr__(self):
        keys = ", ".join(sorted(self.keys()))
        return f"OdeResult({keys})"


# The checks below run once per solve, but on a busy machine every NumPy routine they touch costs tens
# of microseconds when its code has left the caches during the last integration: the common cases
# (float, integer and boolean arrays; scalar tolerances; plain integers) are decided from attributes,
# and the finiteness of y0 and atol is checked by the compiled core.
_FLOAT64 = np.dtype(np.float64)
_REAL_KINDS = "fiub"  # floating, signed and unsigned integer, boolean


def _float_vector(value, name, size=None, finite=True):
    try:
        a = np.asarray(value)
    except Exception as error:  # an object NumPy cannot take at all
        raise TypeError(f"{name} must be an array of numbers") from error
    if a.dtype.kind not in _REAL_KINDS:
        if a.dtype == object or not (np.issubdtype(a.dtype, np.number) or a.dtype == bool):
            raise TypeError(f"{name} must be an array of real numbers, not of dtype {a.dtype}")
        if np.iscomplexobj(a):
            raise TypeError(f"{name} must be real; complex values are not supported")
    if a.dtype is not _FLOAT64 or a.ndim != 1 or a.strides[0] != _FLOAT64.itemsize:
        a = np.ascontiguousarray(a, dtype=np.float64)
    if a.ndim == 0:
        a = a.reshape(1)
    if a.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {a.shape}")
    if size is not None and a.shape[0] != size:
        raise ValueError(f"{name} must have {size} entries, got {a.shape[0]}")
    if finite and not np.all(np.isfinite(a)):
        raise ValueError(f"{name} must be finite")
    return a


def _float_matrix(value, name, shape):
    a = np.asarray(value)
    if a.dtype == object or np.iscomplexobj(a) or not (np.issubdtype(a.dtype, np.number) or a.dtype == bool):
        raise TypeError(f"{name} must be an array of real numbers")
    a = np.ascontiguousarray(a, dtype=np.float64)
    if a.shape != shape:
        raise ValueError(f"{name} must have shape {shape}, got {a.shape}")
    return a


def _band(value, name, n):
    if value is None:
        return None
    try:
        lower, upper = value
    except (TypeError, ValueError) as error:
        raise TypeError(f"{name} must be a pair (lower, upper) of band widths") from error
    for width in (lower, upper):
        if isinstance(width, bool) or not isinstance(width, numbers.Integral):
            raise TypeError(f"{name} must hold integers, got {value!r}")
    lower, upper = int(lower), int(upper)
    if lower < 0 or upper < 0 or lower >= n or upper >= n:
        raise ValueError(f"{name} = ({lower}, {upper}): each width must lie in 0 .. n-1 = {n - 1}")
    return (lower, upper)


def _count(value, name, low, high):
    if type(value) is int and low <= value <= high:
        return value
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {value!r}")
    if not low <= value <= high:
        raise ValueError(f"{name} = {value} must lie in {low} .. {high}")
    return int(value)


# The integrator holds the error estimate of its s-stage method to 0.1*rtol^((s+1)/(2s)) relative and
# the same fraction of atol: a transformation meant to make the global error follow rtol on smooth
# solutions, which lets through local errors of 30-200 rtol at rtol 1e-10 where a stiff transient
# reduces the order (POLLU: 8.5 correct digits at rtol 1e-10). SciPy's solve_ivp keeps every step's
# local error estimate below atol + rtol*|y|. Below rtol 1e-3 the integrator is therefore handed the
# tolerance whose three-stage transformation (the method it starts with and falls back to) gives back
# rtol and atol, (10*rtol)^(3/2), with atol scaled alike; the five- and seven-stage methods then work
# to 0.1*(10*rtol)^(9/10) and 0.1*(10*rtol)^(6/7), up to 8 and 19 rtol at 1e-10, their higher order
# making up for it. At and above 1e-3 (the default included) the two rules agree or the
# transformation is the tighter one, and rtol goes through as given.
_SCIPY_RULE_BELOW = 1e-3
# The integrator accepts no relative tolerance at or below 1e-15; 2e-15 holds the three-stage
# estimate to 1.6e-11, the tightest level the rule reaches.
_INTEGRATOR_RTOL_FLOOR = 2e-15


def _integrator_tolerances(rtol, atol):
    """The (rtol, atol) that make the integrator hold its step error estimate to atol + rtol*|y|."""
    if rtol >= _SCIPY_RULE_BELOW:
        return rtol, atol
    inner = min(rtol, max((10.0 * rtol) ** 1.5, _INTEGRATOR_RTOL_FLOOR))
    return inner, atol * (inner / rtol)


def solve_ivp(fun, t_span, y0, *, rtol=1e-3, atol=1e-6, jac=None, jac_band=None, mass=None,
              mass_band=None, index=None, second_order=0, first_step=None, max_step=math.inf,
              t_eval=None, dense_output=False, events=None, min_stages=_DEFAULT_MIN_STAGES,
              max_stages=_DEFAULT_MAX_STAGES, robust_dae=True, _time_callbacks=False, **options):
    """Solve M y' = fun(t, y) on t_span from y0 with the Radau IIA method (1, 3, 5 or 7 stages).

    Arguments and the result follow scipy.integrate.solve_ivp: fun(t, y) returns dy/dt as an array
    of the shape of y0; jac(t, y) returns df/dy, dense (n, n) or, with jac_band = (lower, upper),
    banded with shape (lower + upper + 1, n) and entry (i, j) in row upper + i - j of column j (the
    LAPACK band layout SciPy's odeint uses). events are callables g(t, y) with optional attributes
    terminal (bool) and direction (> 0 rising, < 0 falling, 0 both).

    Beyond SciPy: mass (a constant mass matrix M, dense (n, n) or banded with mass_band), index
    (counts (n1, n2, n3) of the components of differential index 0/1, 2 and 3, in that order), second
    order (y'(i) = y(i + second_order) for i < second_order: jac and mass then cover only the last
    n - second_order equations), min_stages/max_stages (1, 3, 5 or 7; the one-stage method is of
    order 1 and only worth allowing at very loose tolerances, so the range starts at 3 unless asked)
    and robust_dae (the robust Newton rule for index-2/3 systems). The integrator's other options
    (integrator_options() lists them with their defaults: newton iterations, the step-size
    controller and its bounds, the stage selection) are further keywords, e.g. safety_factor=0.8.

    The result has t, y (n, len(t)), sol (callable, with dense_output), t_events, y_events, nfev,
    njev, nlu, status (0 end reached, 1 terminal event, -1 failure), message, success and stats (a
    dict of every counter).
    """
    if not callable(fun):
        raise TypeError("fun must be callable")
    try:
        t0, t_end = t_span
    except (TypeError, ValueError) as error:
        raise TypeError("t_span must be a pair (t0, t_end)") from error
    try:
        t0, t_end = float(t0), float(t_end)
    except (TypeError, ValueError) as error:
        raise TypeError("t_span must hold two numbers") from error
    if not (math.isfinite(t0) and math.isfinite(t_end)):
        raise ValueError("t_span must be finite")
    if t0 == t_end:
        raise ValueError("t_span must have t0 != t_end")

    y0 = _float_vector(y0, "y0", finite=False)  # finiteness: checked by the core
    n = y0.shape[0]
    if n == 0:
        raise ValueError("y0 must not be empty")

    rtol = float(rtol)
    if not (rtol > 0.0 and math.isfinite(rtol)):
        raise ValueError(f"rtol must be positive and finite, got {rtol}")
    if type(atol) is float or type(atol) is int:
        atol = float(atol)  # non-negative and finite: checked by the core
    else:
        atol = np.asarray(atol, dtype=np.float64)
        if atol.ndim == 0:
            atol = float(atol)
        elif atol.shape != (n,):
            raise ValueError(f"atol must be a scalar or have shape ({n},), got {atol.shape}")
        else:
            atol = np.ascontiguousarray(atol)

    second_order = _count(second_order, "second_order", 0, n - 1)
    rows = n - second_order
    jac_band = _band(jac_band, "jac_band", n)
    mass_band = _band(mass_band, "mass_band", n)

    if jac is not None and not callable(jac):
        if second_order or jac_band is not None:
            raise TypeError("jac must be callable when it is banded or the system is of second order")
        jac = _float_matrix(jac, "jac", (rows, n))  # constant, as SciPy accepts it: the core fills it in
    if mass is not None:
        shape = (mass_band[0] + mass_band[1] + 1, n) if mass_band is not None else (rows, rows)
        mass = _float_matrix(mass, "mass", shape)
    elif mass_band is not None:
        raise ValueError("mass_band given without mass")

    if index is not None:
        try:
            counts = tuple(int(c) for c in index)
        except (TypeError, ValueError) as error:
            raise TypeError("index must be a sequence (n1, n2, n3) of component counts") from error
        if len(counts) != 3 or any(c < 0 for c in counts) or sum(counts) != n:
            raise ValueError(f"index must be three non-negative counts that add up to n = {n}, got {index!r}")
        index = counts

    if first_step is None:
        first_step = 0.0
    else:
        first_step = float(first_step)
        if not (first_step > 0.0 and math.isfinite(first_step)):
            raise ValueError("first_step must be positive and finite")
    max_step = float(max_step)
    if not max_step > 0.0:
        raise ValueError("max_step must be positive")
    if math.isinf(max_step):
        max_step = 0.0

    if t_eval is not None:
        t_eval = _float_vector(t_eval, "t_eval", finite=False)  # finite, within t_span, sorted: the core

    if events is None:
        events = []
    elif callable(events):
        events = [events]
    else:
        events = list(events)
    for g in events:
        if not callable(g):
            raise TypeError("events must be callables g(t, y)")
        terminal = getattr(g, "terminal", False)
        if not isinstance(terminal, (bool, np.bool_)) and terminal not in (0, 1):
            raise ValueError("event.terminal must be True or False (a count of occurrences is not supported)")

    stage_counts = (1, 3, 5, 7)
    for name, value in (("min_stages", min_stages), ("max_stages", max_stages)):
        if value not in stage_counts or isinstance(value, bool):
            raise ValueError(f"{name} must be 1, 3, 5 or 7, got {value!r}")
    if min_stages > max_stages:
        raise ValueError("min_stages must not exceed max_stages")

    tuning = {}
    for key, value in options.items():
        row = _TUNING.get(key)
        if row is None:
            raise TypeError(f"solve_ivp() got an unexpected keyword argument {key!r}")
        if row["integer"]:
            if isinstance(value, bool) or not isinstance(value, numbers.Integral):
                raise TypeError(f"{key} must be an integer, got {value!r}")
            tuning[row["name"]] = int(value)
        else:
            if isinstance(value, bool) or not isinstance(value, numbers.Real):
                raise TypeError(f"{key} must be a number, got {value!r}")
            tuning[row["name"]] = float(value)

    rtol, atol = _integrator_tolerances(rtol, atol)
    core = _core
    if _time_callbacks:
        from . import _core_timed as core  # the benchmarks' build of the core, with the callback clock
    request = core.SolveRequest()
    request.fun = fun
    request.t0 = t0
    request.t_end = t_end
    request.y0 = y0
    request.rtol = rtol
    request.atol = atol
    request.jac = jac
    request.jac_band = jac_band
    request.mass = mass
    request.mass_band = mass_band
    request.index = index
    request.second_order = second_order
    request.first_step = first_step
    request.max_step = max_step
    request.t_eval = t_eval
    request.dense_output = bool(dense_output)
    request.events = events
    request.min_stages = int(min_stages)
    request.max_stages = int(max_stages)
    request.robust_dae = bool(robust_dae)
    request.tuning = tuning
    request.time_callbacks = bool(_time_callbacks)
    return OdeResult(core.solve(request))
