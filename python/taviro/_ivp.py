"""solve_ivp: the Radau IIA integrator of TAVIRO in the calling conventions of SciPy's solve_ivp.

Every argument is checked and converted here, once, before the integration starts; the compiled
core (taviro._core) then calls back into Python only for fun, jac and the events.
"""

import math
import numbers
import re
import warnings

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


_core.set_result_type(OdeResult)  # the core makes its results as OdeResult: no copy into one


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



# The methods of scipy.integrate.solve_ivp this integrator stands in for: the implicit ones, which
# are what a stiff problem is handed to. The explicit ones are refused rather than silently replaced.
_IMPLICIT_METHODS = ("Radau", "BDF", "LSODA")
_EXPLICIT_METHODS = ("RK45", "RK23", "DOP853")

# SciPy's floor of the relative tolerance (100 machine epsilons), raised to with a warning.
_RTOL_FLOOR = 100.0 * np.finfo(float).eps

_MESSAGES = {0: _core.end_reached_message, 1: _core.terminal_event_message}  # as the core's results give them
_FAILURES = {
    "step size too small": "Required step size is less than spacing between numbers.",
    "too many steps": "The solver exceeded the allowed number of step attempts.",
    "singular matrix": "The iteration matrix was singular again and again; the integration stopped.",
}

# With an infinite t_end a terminal event must end the run; the integrator gets this far end instead.
_FAR_END = 1e300


def _check_method(method):
    if isinstance(method, str) and method in _IMPLICIT_METHODS:
        return
    if isinstance(method, str) and method in _EXPLICIT_METHODS:
        raise ValueError(f"method={method!r} is an explicit method; taviro.solve_ivp integrates with "
                         f"Radau IIA and stands in for the implicit methods {', '.join(_IMPLICIT_METHODS)}")
    raise ValueError(f"method={method!r} is not supported: taviro.solve_ivp integrates with Radau IIA and "
                     f"stands in for the implicit methods {', '.join(map(repr, _IMPLICIT_METHODS))}")


def _with_args(function, args):
    """function(t, y, *args) as a callable of (t, y), keeping an event's terminal and direction."""
    if function is None or not callable(function):
        return function

    def bound(t, y):
        return function(t, y, *args)

    for attribute in ("terminal", "direction"):
        if hasattr(function, attribute):
            setattr(bound, attribute, getattr(function, attribute))
    return bound


def _is_sparse(value):
    """A scipy.sparse matrix or array, recognised by its interface (SciPy need not be installed)."""
    return hasattr(value, "toarray") and hasattr(value, "nnz") and not isinstance(value, np.ndarray)


def _pattern_band(pattern, n):
    """(lower, upper) of a sparsity pattern (sparse or array_like, shape (n, n))."""
    if _is_sparse(pattern):
        if hasattr(pattern, "tocoo"):
            coo = pattern.tocoo()
            rows, cols, shape = np.asarray(coo.row), np.asarray(coo.col), coo.shape
        else:
            dense = np.asarray(pattern.toarray())
            rows, cols = np.nonzero(dense)
            shape = dense.shape
    else:
        dense = np.asarray(pattern)
        rows, cols = np.nonzero(dense)
        shape = dense.shape
    if tuple(shape) != (n, n):
        raise ValueError(f"jac_sparsity must have shape ({n}, {n}), got {tuple(shape)}")
    if rows.size == 0:
        return (0, 0)
    return (int(max(0, np.max(rows - cols))), int(max(0, np.max(cols - rows))))


def _worth_a_band(band, n):
    # The band LU works on 2*lower + upper + 1 rows: a band narrower than that gains nothing.
    return 2 * band[0] + band[1] + 1 < n


def _dense_to_band(matrix, band):
    """The LAPACK band layout (row upper + i - j of column j holds entry (i, j)) of a square matrix."""
    lower, upper = band
    n = matrix.shape[1]
    out = np.zeros((lower + upper + 1, n))
    for k in range(lower + upper + 1):
        offset = k - upper  # i - j on this diagonal
        j = np.arange(max(0, -offset), min(n, n - offset))
        out[k, j] = matrix[j + offset, j]
    return out


def _as_dense(value):
    return np.asarray(value.toarray()) if _is_sparse(value) else np.asarray(value)


def _real_block(matrix):
    """The real matrix [[Re A, -Im A], [Im A, Re A]] of a complex one acting on (Re y, Im y)."""
    a = np.asarray(matrix)
    re, im = a.real, a.imag if np.iscomplexobj(a) else np.zeros(a.shape)
    return np.block([[re, -im], [im, re]])


class _ComplexSolution:
    """sol(t) of a complex system: the real solution of twice the size, put back together."""

    def __init__(self, real, n):
        self._real, self._n = real, n
        self.t_min, self.t_max = real.t_min, real.t_max

    def __call__(self, t):
        z = self._real(t)
        return z[: self._n] + 1j * z[self._n:]


class _ConstantSolution:
    """sol(t) of an empty interval: y0 everywhere."""

    def __init__(self, y0, t0):
        self._y0, self.t_min, self.t_max = y0, t0, t0

    def __call__(self, t):
        t = np.asarray(t)
        return self._y0.copy() if t.ndim == 0 else np.repeat(self._y0[:, None], t.shape[0], axis=1)


def _empty_interval(t0, t_end, y0, t_eval, dense_output, events):
    """The result SciPy gives when there is nothing to integrate (t0 == t_end, or no components)."""
    if t_eval is not None:
        t = np.asarray(t_eval, dtype=float).reshape(-1)
    else:
        t = np.array([t0] if t0 == t_end else [t0, t_end])
    y = np.repeat(y0[:, None], t.shape[0], axis=1)
    counters = dict(nfev=0, njev=0, nlu=0, nsolve=0, nstep=0, naccept=0, nreject=0, stages_at_end=0,
                    accepted_by_stages={1: 0, 3: 0, 5: 0, 7: 0}, first_step=0.0)
    result = OdeResult(t=t, y=y, sol=_ConstantSolution(y0, t0) if dense_output else None,
                       t_events=None, y_events=None, nfev=0, njev=0, nlu=0, status=0, message=_MESSAGES[0],
                       success=True, stats=counters, t_final=t_end)
    if events is not None:
        count = 1 if callable(events) else len(list(events))
        result["t_events"] = [np.empty(0) for _ in range(count)]
        result["y_events"] = [np.empty(0) for _ in range(count)]
    return result


def solve_ivp(fun, t_span, y0, method=None, t_eval=None, dense_output=False, events=None, vectorized=False,
              args=None, *, rtol=1e-3, atol=1e-6, jac=None, jac_sparsity=None, jac_band=None, lband=None,
              uband=None, mass=None, mass_band=None, index=None, second_order=0, first_step=None,
              max_step=math.inf, min_stages=_DEFAULT_MIN_STAGES, max_stages=_DEFAULT_MAX_STAGES,
              robust_dae=True, _time_callbacks=False, **options):
    """Solve M y' = fun(t, y) on t_span from y0 with the Radau IIA method (1, 3, 5 or 7 stages).

    Arguments and the result follow scipy.integrate.solve_ivp with one of its implicit methods
    (method 'Radau', 'BDF' or 'LSODA', or None: all integrate with Radau IIA): fun(t, y, *args)
    returns dy/dt as an array of the shape of y0, or with vectorized=True takes y as columns (n, k)
    and returns (n, k); jac(t, y, *args) returns df/dy, dense (n, n), a scipy.sparse matrix, or, with
    jac_band = (lower, upper) (LSODA's lband/uband alike), banded with shape (lower + upper + 1, n) and
    entry (i, j) in row upper + i - j of column j. jac_sparsity (without jac) gives the pattern of
    df/dy: a banded pattern makes the difference quotients and the LU band ones. events are callables
    g(t, y, *args) with optional attributes terminal (bool) and direction (> 0 rising, < 0 falling, 0
    both). A complex y0 integrates the complex system (as a real one of twice the size). first_step
    None estimates the first step from the problem's scales.

    Beyond SciPy: mass (a constant mass matrix M, dense (n, n) or banded with mass_band), index
    (counts (n1, n2, n3) of the components of differential index 0/1, 2 and 3, in that order), second
    order (y'(i) = y(i + second_order) for i < second_order: jac and mass then cover only the last
    n - second_order equations), min_stages/max_stages (1, 3, 5 or 7; the one-stage method is of
    order 1 and only worth allowing at very loose tolerances, so the range starts at 3 unless asked)
    and robust_dae (the robust Newton rule for index-2/3 systems). The integrator's other options
    (integrator_options() lists them with their defaults: newton iterations, the step-size
    controller and its bounds, the stage selection) are further keywords, e.g. safety_factor=0.8.

    The result has t, y (n, len(t)), sol (callable, with dense_output), t_events, y_events (None
    without events), nfev, njev, nlu, status (0 end reached, 1 terminal event, -1 failure), message,
    success and stats (a dict of every counter).
    """
    if method is not None:
        _check_method(method)
    if not callable(fun):
        raise TypeError("fun must be callable")
    if args is not None:
        try:
            args = tuple(args)
        except TypeError as error:
            raise TypeError("Supplied 'args' cannot be unpacked. Please supply `args` as a tuple "
                            "(e.g. `args=(a,)`)") from error
        fun = _with_args(fun, args)
        jac = _with_args(jac, args)
        if events is not None:
            events = [_with_args(g, args) for g in ([events] if callable(events) else events)]
    try:
        t0, t_end = t_span
    except (TypeError, ValueError) as error:
        raise TypeError("t_span must be a pair (t0, t_end)") from error
    try:
        t0, t_end = float(t0), float(t_end)
    except (TypeError, ValueError) as error:
        raise TypeError("t_span must hold two numbers") from error
    if not math.isfinite(t0) or math.isnan(t_end):
        raise ValueError("t_span must have a finite t0 and a t_end that is a number")

    fresh = type(y0) is list or type(y0) is tuple  # NumPy makes a new array of them, contiguous
    if type(y0) is not np.ndarray:
        try:
            y0 = np.asarray(y0)
        except Exception as error:  # an object NumPy cannot take at all
            raise TypeError("y0 must be an array of numbers") from error
    dtype = y0.dtype
    complex_system = dtype.kind == "c"
    if complex_system:
        y0_complex = y0.reshape(-1) if y0.ndim == 0 else y0
        if y0_complex.ndim != 1:
            raise ValueError(f"y0 must be one-dimensional, got shape {y0_complex.shape}")
        y0 = np.ascontiguousarray(np.concatenate([y0_complex.real, y0_complex.imag]))
    elif dtype is not _FLOAT64 or y0.ndim != 1 or not (fresh or y0.strides[0] == _FLOAT64.itemsize):
        y0 = _float_vector(y0, "y0", finite=False)  # finiteness: checked by the core
    n = y0.shape[0]
    if t0 == t_end or n == 0:
        if math.isinf(t_end):
            raise ValueError("t_span must have a finite t_end here")
        start = y0_complex if complex_system else y0
        return _empty_interval(t0, t_end, start, t_eval, dense_output, events)

    user_n = n // 2 if complex_system else n  # components as the caller counts them
    if type(rtol) is float or type(rtol) is int:
        rtol = float(rtol)
    else:
        rtol = np.asarray(rtol, dtype=np.float64)
        if rtol.ndim > 0 and rtol.shape != (user_n,):
            raise ValueError(f"rtol must be a scalar or have shape ({user_n},), got {rtol.shape}")
        rtol = float(np.min(rtol))  # one relative tolerance for all: the tightest one asked for
    if not math.isfinite(rtol):
        raise ValueError(f"rtol must be finite, got {rtol}")
    if rtol < _RTOL_FLOOR:
        warnings.warn(f"At least one element of `rtol` is too small. Setting "
                      f"`rtol = np.maximum(rtol, {_RTOL_FLOOR})`.", stacklevel=2)
        rtol = _RTOL_FLOOR
    if type(atol) is float or type(atol) is int:
        atol = float(atol)
    else:
        atol = np.asarray(atol, dtype=np.float64)
        if atol.ndim == 0:
            atol = float(atol)
        elif atol.shape != (user_n,):
            raise ValueError(f"atol must be a scalar or have shape ({user_n},), got {atol.shape}")
    # A negative entry is reported before a zero one, as for an array of both. A scalar is compared
    # as a float: NumPy's reductions would cost more than the rest of the checks together.
    if type(atol) is float:
        negative, zero = atol < 0.0, atol == 0.0
    else:
        negative, zero = np.any(atol < 0.0), np.any(atol == 0.0)
    if negative:
        raise ValueError("`atol` must be positive.")
    if zero:
        raise ValueError("atol = 0 is not supported: the integrator needs a positive absolute tolerance "
                         "in every component (a tiny one such as 1e-300 makes the test relative)")
    if type(atol) is not float:
        atol = np.ascontiguousarray(np.concatenate([atol, atol]) if complex_system else atol)

    second_order = _count(second_order, "second_order", 0, n - 1)
    if lband is not None or uband is not None:
        if jac_band is not None:
            raise ValueError("give jac_band or lband/uband, not both")
        jac_band = (0 if lband is None else lband, 0 if uband is None else uband)
    if complex_system and (second_order or index is not None or jac_band is not None or mass_band is not None):
        raise ValueError("a complex y0 takes no second_order, index, band Jacobian or band mass matrix")
    rows = n - second_order
    jac_band = _band(jac_band, "jac_band", n)
    mass_band = _band(mass_band, "mass_band", n)

    if jac_sparsity is not None and jac_band is None and not second_order and not complex_system:
        band = _pattern_band(jac_sparsity, n)
        if _worth_a_band(band, n):
            jac_band = band
            if callable(jac):
                user_jac = jac
                jac = lambda t, y: _dense_to_band(_as_dense(user_jac(t, y)), band)  # noqa: E731

    if complex_system:
        user_fun = fun
        if vectorized:
            def fun(t, z):
                r = np.asarray(user_fun(t, (z[:user_n] + 1j * z[user_n:])[:, None])).reshape(-1)
                return np.concatenate([r.real, r.imag]) if np.iscomplexobj(r) else np.concatenate([r, 0.0 * r])
        else:
            def fun(t, z):
                r = np.asarray(user_fun(t, z[:user_n] + 1j * z[user_n:]))
                return np.concatenate([r.real, r.imag]) if np.iscomplexobj(r) else np.concatenate([r, 0.0 * r])
        if callable(jac):
            user_jac_c = jac
            jac = lambda t, z: _real_block(_as_dense(user_jac_c(t, z[:user_n] + 1j * z[user_n:])))  # noqa: E731
        elif jac is not None:
            jac = _real_block(_as_dense(jac))
        if mass is not None:
            mass = _real_block(_as_dense(mass))
        if events is not None:
            def real_event(g):
                def h(t, z):
                    return g(t, z[:user_n] + 1j * z[user_n:])
                for attribute in ("terminal", "direction"):
                    if hasattr(g, attribute):
                        setattr(h, attribute, getattr(g, attribute))
                return h
            events = [real_event(g) if callable(g) else g for g in ([events] if callable(events) else events)]
        vectorized_columns = None
        if vectorized:
            def vectorized_columns(t, Z):
                r = np.asarray(user_fun(t, Z[:user_n] + 1j * Z[user_n:]))
                return np.concatenate([r.real, r.imag]) if np.iscomplexobj(r) else np.concatenate([r, 0.0 * r])
    elif vectorized:
        vectorized_columns = fun

        def fun(t, y):
            return np.asarray(vectorized_columns(t, y[:, None])).reshape(-1)

    if vectorized and jac is None and jac_band is None:
        jac = _column_differences(vectorized_columns, n, second_order)

    if jac is not None and not callable(jac):
        if _is_sparse(jac):
            jac = np.asarray(jac.toarray())
            if jac_band is None and not second_order:
                band = _pattern_band(jac, n)
                if _worth_a_band(band, n):
                    jac_band = band
                    jac = _dense_to_band(jac, band)
            elif jac_band is not None:
                jac = _dense_to_band(jac, jac_band)
        elif second_order or jac_band is not None:
            raise TypeError("jac must be callable when it is banded or the system is of second order")
        shape = (jac_band[0] + jac_band[1] + 1, n) if jac_band is not None else (rows, n)
        jac = _float_matrix(jac, "jac", shape)  # constant, as SciPy accepts it: the core fills it in
    if mass is not None:
        if _is_sparse(mass):
            mass = mass.toarray()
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

    estimate_first_step = first_step is None
    if first_step is None:
        first_step = 0.0
    else:
        first_step = float(first_step)
        if not (first_step > 0.0 and math.isfinite(first_step)):
            raise ValueError("first_step must be positive and finite")
        if first_step > abs(t_end - t0):
            raise ValueError("`first_step` exceeds bounds.")
    if max_step is math.inf:  # the default
        max_step = 0.0
    else:
        max_step = float(max_step)
        if not max_step > 0.0:
            raise ValueError("max_step must be positive")
        if math.isinf(max_step):
            max_step = 0.0

    if events is None:
        event_list = []
    elif callable(events):
        event_list = [events]
    else:
        event_list = list(events)
    for g in event_list:
        if not callable(g):
            raise TypeError("events must be callables g(t, y)")
        terminal = getattr(g, "terminal", False)
        if not isinstance(terminal, (bool, np.bool_)) and terminal not in (0, 1):
            raise ValueError("event.terminal must be True or False (a count of occurrences is not supported)")

    open_end = math.isinf(t_end)
    if open_end:
        if not any(getattr(g, "terminal", False) for g in event_list):
            raise ValueError("t_span: an infinite t_end needs a terminal event to end the integration")
        t_end = t0 + math.copysign(_FAR_END, t_end)

    no_output = False
    if t_eval is not None:
        t_eval = _float_vector(t_eval, "t_eval", finite=False)  # finite, within t_span, sorted: the core
        if t_eval.shape[0] == 0:
            no_output = True
            t_eval = np.array([t_end])

    if min_stages is not _DEFAULT_MIN_STAGES or max_stages is not _DEFAULT_MAX_STAGES:
        stage_counts = (1, 3, 5, 7)
        for name, value in (("min_stages", min_stages), ("max_stages", max_stages)):
            if value not in stage_counts or isinstance(value, bool):
                raise ValueError(f"{name} must be 1, 3, 5 or 7, got {value!r}")
        if min_stages > max_stages:
            raise ValueError("min_stages must not exceed max_stages")

    tuning = {}
    for key, value in options.items() if options else ():
        row = _TUNING.get(key)
        if row is None:
            raise TypeError(f"solve_ivp() got an unexpected keyword argument {key!r} (the arguments of SciPy's "
                            f"solve_ivp and taviro.integrator_options() are the keywords it takes)")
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
        core.set_result_type(OdeResult)
    # What every solve sets goes to the core in the call; the rest in a request, made only when some
    # of it differs from the defaults (None, 0, False, empty, the integrator's stage range): each
    # attribute set is a call into the core of its own.
    rest = None
    if (jac is not None or jac_band is not None or mass is not None or mass_band is not None or index is not None
            or second_order or max_step or t_eval is not None or dense_output or event_list or tuning
            or min_stages != _DEFAULT_MIN_STAGES or max_stages != _DEFAULT_MAX_STAGES or not robust_dae
            or _time_callbacks):
        rest = core.SolveRequest()
        rest.jac = jac
        rest.jac_band = jac_band
        rest.mass = mass
        rest.mass_band = mass_band
        rest.index = index
        rest.second_order = second_order
        rest.max_step = max_step
        rest.t_eval = t_eval
        rest.dense_output = bool(dense_output)
        rest.events = event_list
        rest.min_stages = int(min_stages)
        rest.max_stages = int(max_stages)
        rest.robust_dae = bool(robust_dae)
        rest.tuning = tuning
        rest.time_callbacks = bool(_time_callbacks)
    result = core.solve(fun, t0, t_end, y0, rtol, atol, first_step, estimate_first_step, rest)  # an OdeResult
    if events is None and result["status"] >= 0 and not (no_output or open_end or complex_system):
        result["t_events"] = result["y_events"] = None  # the common case of _in_scipy_form
        return result
    return _in_scipy_form(result, events is None, no_output, open_end, complex_system)


def _column_differences(columns, n, second_order):
    """df/dy by forward differences from one call of a vectorised fun with n + 1 columns."""
    eps = np.finfo(float).eps

    def jac(t, y):
        delta = np.sqrt(eps * np.maximum(1e-5, np.abs(y)))
        delta = (y + delta) - y  # representable steps
        points = np.empty((n, n + 1))
        points[:, 0] = y
        points[:, 1:] = y[:, None] + np.diag(delta)
        f = np.asarray(columns(t, points), dtype=float)
        if f.shape != (n, n + 1):
            raise ValueError(f"fun (vectorized) returned an array of shape {f.shape}, expected ({n}, {n + 1})")
        return np.ascontiguousarray(((f[:, 1:] - f[:, :1]) / delta)[second_order:])

    return jac


def _in_scipy_form(result, no_events, no_output, open_end, complex_system):
    """The core's result in the conventions of SciPy's OdeResult."""
    status = result["status"]
    if open_end and status == 0:
        status = -1
        result["status"], result["success"] = -1, False
        result["message"] = f"The integration reached t = {result['t_final']:g} without a terminal event."
    elif status < 0:
        reason, nonfinite_t = result.pop("reason"), result.pop("nonfinite_t")
        message = _FAILURES.get(reason, "The integration failed.") + f" It stopped at t = {result['t_final']!r}."
        if nonfinite_t is not None:
            message += f" fun returned a value that is not finite (NaN or inf) at t = {nonfinite_t!r}."
        result["message"] = message
    if no_output:
        result["t"] = result["t"][:0]
        result["y"] = result["y"][:, :0]
    if no_events:
        result["t_events"] = result["y_events"] = None
    else:
        result["y_events"] = [ye if ye.shape[0] else np.empty(0) for ye in result["y_events"]]
    if complex_system:
        half = result["y"].shape[0] // 2
        result["y"] = result["y"][:half] + 1j * result["y"][half:]
        if result["y_events"] is not None:
            result["y_events"] = [ye[:, :half] + 1j * ye[:, half:] if ye.ndim == 2 else ye.astype(complex)
                                  for ye in result["y_events"]]
        if result["sol"] is not None:
            result["sol"] = _ComplexSolution(result["sol"], half)
    return result
