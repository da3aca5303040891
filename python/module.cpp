// The compiled half of the Python module `taviro`: one function, solve(), that hands Python callables
// to taviro::solve (<integrator/solve.h>) and returns what it found as plain Python objects, and the
// dense solution as a callable object. The argument checks users see first and the result object in
// the conventions of SciPy's solve_ivp live in taviro/_ivp.py; here every array already has the
// right dtype and shape.
//
// Cost per right-hand-side call, the one that decides the speed of a stiff solve from Python: t and y
// written into the float and the array of the last call (new ones only when the callable kept or
// changed them), one vector call with the arguments in place, one check of the returned array, read
// in place and released at the next call: a few tens of nanoseconds besides the callable's own time
// (bench/python/bench_overhead.py sets the module's whole cost beside the C++ interface's). The
// pending-signal check (Ctrl-C) rides on every 16th right-hand-side call and every Jacobian call: a
// KeyboardInterrupt raised there ends the integration like any other exception of a callback.
//
// Threads: the GIL is released while the compiled core works (systems of 32 equations and more) and
// taken back for every call of a Python callable (fun, jac, an event), so that other Python threads
// run meanwhile and the solves of several threads proceed at the same time. Between callbacks the core
// touches no Python object; it reads the data of arrays the solve holds references to (a Jacobian just
// returned, the constant Jacobian and mass matrix), as NumPy's own operations do with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL taviro_core_numpy_api
#include <numpy/arrayobject.h>

#include <integrator/radau_options.h>
#include <integrator/solve.h>

// The timed build of the benchmarks (taviro._core_timed) measures the time inside the callables; the
// shipped module has no clock, and its windows are empty.
#ifdef TAVIRO_CALLBACK_CLOCK
#include <callback_clock.h>
#endif

// Two shortcuts reach into object layouts that are not part of the public C interfaces: a float
// that nobody else holds takes the next t in place, and the test that nobody holds a weak reference
// to the reused y array reads NumPy's array struct. Both are compiled only for the versions whose
// layouts are known (CPython 3.8 to 3.14 with the GIL, NumPy 1.x and 2.x); elsewhere t is a new
// float per call and y a new array per call, through the public interfaces only (also when
// TAVIRO_PYTHON_PUBLIC_API_ONLY is defined, which tests the fallback).
#if !defined(TAVIRO_PYTHON_PUBLIC_API_ONLY) && !defined(Py_LIMITED_API) && !defined(Py_GIL_DISABLED) && \
    PY_VERSION_HEX >= 0x03080000 && PY_VERSION_HEX < 0x030F0000
#define TAVIRO_REUSE_FLOAT 1
#else
#define TAVIRO_REUSE_FLOAT 0
#endif
#if TAVIRO_REUSE_FLOAT && defined(NPY_ABI_VERSION) && \
    (NPY_ABI_VERSION == 0x01000009 || NPY_ABI_VERSION == 0x02000000)
#define TAVIRO_REUSE_ARRAY 1
#else
#define TAVIRO_REUSE_ARRAY 0
#endif

namespace py = pybind11;

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

#ifdef TAVIRO_CALLBACK_CLOCK
using taviro::bench::CallbackClock;
using taviro::bench::ClockWindow;
#else
struct CallbackClock {};
class ClockWindow {
 public:
  explicit ClockWindow(CallbackClock&) {}
};
#endif

// The array that hands y to a callable. A new NumPy array per call costs as much as the rest of the
// call together, so the array of the previous call is filled again when nothing but this holder
// refers to it any longer (reference count 1, no weak reference) and the callable left it as it was
// made (writeable, n doubles in a row: it may have set its shape, dtype or flags in place); a callable
// that kept its y (or a view of it) keeps it unchanged, and the next call gets a new array.
class StateArray {
 public:
  PyObject* holding(std::span<const double> y) {
    if (!reusable(y.size())) {
      array_ = py::object();
      npy_intp shape = static_cast<npy_intp>(y.size());
      array_ = py::reinterpret_steal<py::object>(PyArray_SimpleNew(1, &shape, NPY_DOUBLE));
      if (!array_)
        throw py::error_already_set();
    }
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array_.ptr())), y.data(),
                y.size() * sizeof(double));
    return array_.ptr();
  }

 private:
  bool reusable(std::size_t n) const {
#if !TAVIRO_REUSE_ARRAY
    (void)n;
    return false;
#else
    if (!array_ || Py_REFCNT(array_.ptr()) != 1)
      return false;
    auto* a = reinterpret_cast<PyArrayObject*>(array_.ptr());
    return reinterpret_cast<PyArrayObject_fields*>(a)->weakreflist == nullptr && PyArray_ISWRITEABLE(a) &&
           PyArray_TYPE(a) == NPY_DOUBLE && PyArray_NDIM(a) == 1 &&
           PyArray_DIM(a, 0) == static_cast<npy_intp>(n) && PyArray_STRIDE(a, 0) == sizeof(double);
#endif
  }

  py::object array_;
};

// The float that hands t to a callable, reused as the state array is: while nothing else refers to
// it, it takes the new value in place (no object is visible to anyone else, so this is safe for an
// immutable type); otherwise a new float.
class TimeValue {
 public:
  PyObject* holding(double t) {
#if TAVIRO_REUSE_FLOAT
    if (value_ && Py_REFCNT(value_.ptr()) == 1) {
      reinterpret_cast<PyFloatObject*>(value_.ptr())->ob_fval = t;
      return value_.ptr();
    }
#endif
    value_ = py::object();
    value_ = py::reinterpret_steal<py::object>(PyFloat_FromDouble(t));
    if (!value_)
      throw py::error_already_set();
    return value_.ptr();
  }

 private:
  py::object value_;
};

// One Python callable of the integration (fun, jac or an event) with the objects its calls reuse.
// The hot path of every call, through NumPy's and Python's C interfaces (pybind11's general casts
// cost as much again): t and y in their reused objects, one vector call f(t, y). What the callable
// returned is the caller's to read until the next call, which releases it.
class Callback {
 public:
  Callback(const py::object& function, CallbackClock& clock) : function_(function), clock_(clock) {}
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  // The slot before t is free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET): a bound method puts
  // its object there instead of copying the arguments into a new array.
  PyObject* call(double t, std::span<const double> y) {
    PyObject* slots[] = {nullptr, time_.holding(t), state_.holding(y)};
    {
      const ClockWindow inside(clock_);
      result_ = py::object();
      result_ = py::reinterpret_steal<py::object>(
          PyObject_Vectorcall(function_.ptr(), slots + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
    if (!result_)
      throw py::error_already_set();
    return result_.ptr();
  }

  // The last result released, inside the clock's window as at every call.
  void release() {
    const ClockWindow inside(clock_);
    result_ = py::object();
  }

 private:
  py::object function_;
  CallbackClock& clock_;
  TimeValue time_;
  StateArray state_;
  py::object result_;
};

// The GIL of a solve: released for the core's work (Released, around taviro::solve) and held again
// for every call of a Python callable (Held). Outside a Released window, before and after the
// integration, Held does nothing: the caller holds the GIL there. An exception leaving a callback gives
// the GIL up again on its way out, and the Released window takes it back before the exception reaches
// Python.
//
// Small systems keep the GIL: below releasedOrder equations the core's work between two callbacks is
// a few hundred nanoseconds, and handing the GIL back and forth (about 40 ns a callback, 7 % of a
// VDPOL solve) would cost more than other threads gain.
class SolveGil {
 public:
  static constexpr py::ssize_t releasedOrder = 32;
  static bool releases(py::ssize_t n) { return n >= releasedOrder; }

  class Released {
   public:
    Released(SolveGil& gil, py::ssize_t n) : gil_(gil) {
      if (releases(n))
        gil_.saved_ = PyEval_SaveThread();
    }
    ~Released() {
      if (gil_.saved_ != nullptr)
        PyEval_RestoreThread(gil_.saved_);
      gil_.saved_ = nullptr;
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

   private:
    SolveGil& gil_;
  };

  class Held {
   public:
    explicit Held(SolveGil& gil) : gil_(gil.saved_ != nullptr ? &gil : nullptr) {
      if (gil_ != nullptr)
        PyEval_RestoreThread(gil_->saved_);
    }
    ~Held() {
      if (gil_ != nullptr)
        gil_->saved_ = PyEval_SaveThread();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    SolveGil* gil_;
  };

 private:
  PyThreadState* saved_ = nullptr;  // the solving thread's state while the GIL is released
};

// Pending signals (Ctrl-C) are checked before a callable runs: a KeyboardInterrupt raised there ends
// the integration like any other exception of a callback. A callable written in Python meets a pending
// signal on entry anyway, so the check matters for compiled callables; it runs before every Jacobian
// call and every signalPeriod-th right-hand-side call (the first included), at most a few
// microseconds of integration apart.
void checkSignals() {
  if (PyErr_CheckSignals() != 0)
    throw py::error_already_set();
}

constexpr int signalPeriod = 16;

// Whether a callable's result is already a C-ordered double array of the expected shape (cols < 0: a
// vector of rows entries), to be read in place without a conversion.
bool readableInPlace(PyObject* object, py::ssize_t rows, py::ssize_t cols) {
  if (!PyArray_Check(object))
    return false;
  auto* a = reinterpret_cast<PyArrayObject*>(object);
  if (PyArray_TYPE(a) != NPY_DOUBLE || !PyArray_IS_C_CONTIGUOUS(a))
    return false;
  return cols < 0 ? PyArray_NDIM(a) == 1 && PyArray_DIM(a, 0) == rows
                  : PyArray_NDIM(a) == 2 && PyArray_DIM(a, 0) == rows && PyArray_DIM(a, 1) == cols;
}

const double* dataOf(PyObject* array) {
  return static_cast<const double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
}

// What a callback returned, as a C-ordered double array of the expected shape; anything else is a
// ValueError naming the callable.
DoubleArray checkedResult(py::handle value, const char* what, py::ssize_t rows, py::ssize_t cols) {
  // The converting constructor keeps the conversion's own exception (a KeyboardInterrupt that
  // arrived during it must stay one); only a failed conversion becomes the ValueError below.
  if (PyArray_Check(value.ptr()) && PyArray_ISCOMPLEX(reinterpret_cast<PyArrayObject*>(value.ptr())))
    throw py::value_error(std::string(what) +
                          " returned complex values for a real y0: pass y0 with a complex dtype (e.g. "
                          "y0 + 0j) to integrate in the complex domain");
  // A scipy.sparse matrix (recognised by its interface: SciPy need not be installed) is read dense.
  py::object source = py::reinterpret_borrow<py::object>(value);
  if (!PyArray_Check(value.ptr()) && py::hasattr(source, "toarray") && py::hasattr(source, "nnz"))
    source = source.attr("toarray")();
  DoubleArray a;
  try {
    a = DoubleArray(source);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError))
      throw;
    throw py::value_error(std::string(what) + " must return an array of numbers (" + error.what() + ")");
  }
  const bool matches = cols < 0 ? a.ndim() == 1 && a.shape(0) == rows
                                : a.ndim() == 2 && a.shape(0) == rows && a.shape(1) == cols;
  if (!matches) {
    std::string shape = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d)
      shape += (d ? ", " : "") + std::to_string(a.shape(d));
    shape += a.ndim() == 1 ? ",)" : ")";
    const std::string expected = cols < 0 ? "(" + std::to_string(rows) + ",)"
                                          : "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
    throw py::value_error(std::string(what) + " returned an array of shape " + shape + ", expected " +
                          expected);
  }
  return a;
}

// A returned vector of n doubles into out.
void copyVector(py::handle value, const char* what, py::ssize_t n, std::span<double> out) {
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
  if (readableInPlace(value.ptr(), n, -1)) {
    std::memcpy(out.data(), dataOf(value.ptr()), bytes);
    return;
  }
  const DoubleArray f = checkedResult(value, what, n, -1);
  std::memcpy(out.data(), f.data(), bytes);
}

// A matrix given row by row (full: rows x cols; band: the LAPACK band layout, row upper + i - j of
// column j holding entry (i, j)) into the integrator's column storage.
void fillMatrix(const double* src, py::ssize_t rows, py::ssize_t cols, taviro::MatrixRef m) {
  std::span<double> storage = m.storage();
  const py::ssize_t ld = m.leadingDimension();
  for (py::ssize_t col = 0; col < cols; ++col)
    for (py::ssize_t row = 0; row < rows; ++row)
      storage[static_cast<std::size_t>(row + col * ld)] = src[row * cols + col];
}

void fillMatrix(const DoubleArray& a, taviro::MatrixRef m) {
  fillMatrix(a.data(), a.shape(0), a.shape(1), m);
}

// The rows x cols doubles, row by row, of a returned matrix: read in place, or from its conversion
// (kept in `converted`). They stay valid while the callable's result and `converted` are held, so that
// the copy into the integrator's storage (n^2 doubles) can run with the GIL released.
const double* matrixData(py::handle value, const char* what, py::ssize_t rows, py::ssize_t cols,
                         DoubleArray& converted) {
  if (readableInPlace(value.ptr(), rows, cols))
    return dataOf(value.ptr());
  converted = checkedResult(value, what, rows, cols);
  return converted.data();
}

// What an event function returned, as a number. A float or a NumPy double (what y[i] gives, a
// subclass of float) is read directly.
double eventValue(py::handle value) {
  if (PyFloat_CheckExact(value.ptr()) || PyArray_IsScalar(value.ptr(), Double))
    return PyFloat_AS_DOUBLE(value.ptr());
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// The dense solution as a Python callable: sol(t) for a scalar gives the state (n,), for an array of
// times the states as columns (n, m), as SciPy's OdeSolution does; a time outside the integrated
// interval takes the polynomial of the first or the last step, as OdeSolution extrapolates.
class DenseSolutionPy {
 public:
  DenseSolutionPy(taviro::DenseSolution dense, int n) : dense_(std::move(dense)), n_(n) {}

  py::object call(const py::object& t) const {
    const std::size_t n = static_cast<std::size_t>(size());
    if (py::isinstance<py::float_>(t) || py::isinstance<py::int_>(t)) {
      py::array_t<double> y(static_cast<py::ssize_t>(n));
      evaluate(t.cast<double>(), {y.mutable_data(), n});
      return y;
    }
    DoubleArray times = DoubleArray::ensure(t);
    if (!times)
      throw py::type_error("sol(t): t must be a number or an array of numbers");
    if (times.ndim() == 0) {
      py::array_t<double> y(static_cast<py::ssize_t>(n));
      evaluate(*times.data(), {y.mutable_data(), n});
      return y;
    }
    if (times.ndim() != 1)
      throw py::value_error("sol(t): t must be a number or a one-dimensional array");
    const py::ssize_t m = times.shape(0);
    py::array_t<double> y({static_cast<py::ssize_t>(n), m});
    std::vector<double> state(n);
    auto out = y.mutable_unchecked<2>();
    for (py::ssize_t k = 0; k < m; ++k) {
      evaluate(times.data()[k], state);
      for (std::size_t i = 0; i < n; ++i)
        out(static_cast<py::ssize_t>(i), k) = state[i];
    }
    return y;
  }

  double tMin() const { return std::min(dense_.tStart(), dense_.tEnd()); }
  double tMax() const { return std::max(dense_.tStart(), dense_.tEnd()); }

 private:
  int size() const { return n_; }

  void evaluate(double t, std::span<double> y) const { dense_.extrapolate(t, y); }

  taviro::DenseSolution dense_;
  int n_;
};

// The keys of the result dicts, made once per process (interned, and kept for the process's life):
// a small solve's result has two dozen entries, and making each key's string anew costs about as much
// as setting the entry. Made when the module is imported, under the GIL.
struct ResultKeys {
  static PyObject* make(const char* text) {
    PyObject* key = PyUnicode_InternFromString(text);
    if (key == nullptr)
      throw py::error_already_set();
    return key;
  }
  PyObject* nfev = make("nfev");
  PyObject* njev = make("njev");
  PyObject* nlu = make("nlu");
  PyObject* nsolve = make("nsolve");
  PyObject* nstep = make("nstep");
  PyObject* naccept = make("naccept");
  PyObject* nreject = make("nreject");
  PyObject* stages_at_end = make("stages_at_end");
  PyObject* accepted_by_stages = make("accepted_by_stages");
  PyObject* first_step = make("first_step");
  PyObject* t = make("t");
  PyObject* y = make("y");
  PyObject* t_events = make("t_events");
  PyObject* y_events = make("y_events");
  PyObject* status = make("status");
  PyObject* message = make("message");
  PyObject* reason = make("reason");
  PyObject* nonfinite_t = make("nonfinite_t");
  PyObject* success = make("success");
  PyObject* stats = make("stats");
  PyObject* t_final = make("t_final");
  PyObject* sol = make("sol");
};

const ResultKeys* resultKeys = nullptr;

// The type of the results (taviro's OdeResult, a dict subclass, set by _ivp.py at import; a plain dict
// before), so that a result needs no copy into it. Kept for the process's life.
PyObject* resultType = nullptr;

void setResultType(const py::object& type) {
  if (!PyType_Check(type.ptr()) ||
      PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type.ptr()), &PyDict_Type) == 0)
    throw py::type_error("the result type must be a subclass of dict");
  Py_XDECREF(resultType);
  resultType = type.inc_ref().ptr();
}

py::dict newResult() {
  if (resultType == nullptr)
    return {};
  PyObject* result = PyObject_CallNoArgs(resultType);
  if (result == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(result);
}

// SciPy's messages of an integration that reached the end, and of one that a terminal event ended.
constexpr const char* endReachedMessage =
    "The solver successfully reached the end of the integration interval.";
constexpr const char* terminalEventMessage = "A termination event occurred.";

// d[key] = value for a key of ResultKeys.
void put(py::dict& d, PyObject* key, const py::handle& value) {
  if (PyDict_SetItem(d.ptr(), key, value.ptr()) != 0)
    throw py::error_already_set();
}

py::dict statisticsOf(const taviro::Statistics& s) {
  const ResultKeys& keys = *resultKeys;
  py::dict d;
  put(d, keys.nfev, py::int_(s.rhsEvaluations));
  put(d, keys.njev, py::int_(s.jacobianEvaluations));
  put(d, keys.nlu, py::int_(s.decompositions));
  put(d, keys.nsolve, py::int_(s.solves));
  put(d, keys.nstep, py::int_(s.steps));
  put(d, keys.naccept, py::int_(s.acceptedSteps));
  put(d, keys.nreject, py::int_(s.rejectedSteps));
  put(d, keys.stages_at_end, py::int_(s.stagesAtEnd));
  py::dict byStages;
  const int stageCounts[] = {1, 3, 5, 7};
  for (int c = 0; c < 4; ++c)
    byStages[py::int_(stageCounts[c])] = s.acceptedByStages[static_cast<std::size_t>(c)];
  put(d, keys.accepted_by_stages, byStages);
  put(d, keys.first_step, py::float_(s.initialStep));
  return d;
}

int statusCode(taviro::Status status) {
  switch (status) {
    case taviro::Status::success:
      return 0;
    case taviro::Status::event:
      return 1;
    default:
      return -1;
  }
}

bool allFinite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The checks of t_eval, here rather than in _ivp.py: NumPy's routines for them cost tens of
// microseconds per solve on a machine whose caches the integration has just filled.
void checkOutputTimes(const std::vector<double>& times, double t0, double tEnd) {
  if (!allFinite(times))
    throw py::value_error("t_eval must be finite");
  const double low = std::min(t0, tEnd), high = std::max(t0, tEnd);
  if (!std::all_of(times.begin(), times.end(), [low, high](double v) { return low <= v && v <= high; }))
    throw py::value_error("t_eval must lie within t_span");
  const bool forward = tEnd > t0;
  const auto outOfOrder = [forward](double a, double b) { return forward ? b <= a : b >= a; };
  if (std::adjacent_find(times.begin(), times.end(), outOfOrder) != times.end())
    throw py::value_error("t_eval must be sorted strictly in the direction of integration");
}

// The arguments of one solve as _ivp.py prepares them: arrays of doubles in the right shapes (atol a
// float or n values), None where absent, the integrator's other options by the names of its option
// table. The finiteness of y0 and atol is checked here, where it costs nothing.
struct SolveRequest {
  py::object fun;  // fun(t, y) -> dy/dt
  double t0 = 0.0;
  double tEnd = 0.0;
  DoubleArray y0;
  double rtol = 0.0;
  py::object atol;                  // a float or n values
  py::object jac = py::none();      // None, a callable or a constant matrix
  py::object jacBand = py::none();  // None or (lower, upper)
  py::object mass = py::none();     // None or a constant matrix
  py::object massBand = py::none();
  py::object index = py::none();  // None or (n1, n2, n3)
  int secondOrder = 0;            // also the stride of the second-order structure
  double firstStep = 0.0;         // 0: the integrator's choice, or estimated with estimateFirstStep
  bool estimateFirstStep = false;
  double maxStep = 0.0;  // 0: the whole interval
  py::object tEval = py::none();
  bool denseOutput = false;
  py::list events;
  int minStages = taviro::radau::defaults::minStages;
  int maxStages = taviro::radau::defaults::maxStages;
  bool robustDae = true;
  py::dict tuning;             // option name of the table -> value, for options of surface tuning
  bool timeCallbacks = false;  // the timed build only: the seconds inside the callables
};

// The Python callables of one solve with the objects their calls reuse, the constant matrices and the
// GIL of the solve; they must outlive the solve. The integrator's callbacks refer to them, so that
// copying a callback copies no Python reference.
struct Callables {
  explicit Callables(const py::object& fun, CallbackClock& clockOfCalls)
      : clock(clockOfCalls), rhs(fun, clock) {}
  CallbackClock& clock;
  SolveGil gil;
  Callback rhs;
  std::optional<Callback> jacobian;
  std::deque<Callback> events;  // stable references for the event functions
  DoubleArray constantJacobian;
  DoubleArray convertedJacobian;  // the last result of jac that was not readable in place
  DoubleArray mass;

  // Every callable's last result released, inside the clock's window as at every call.
  void release() {
    rhs.release();
    if (jacobian)
      jacobian->release();
    for (Callback& callback : events)
      callback.release();
  }
};

// Where fun first returned a value that is not finite (NaN or infinity), for the failure message.
struct NonFinite {
  bool seen = false;
  double t = 0.0;
};

taviro::Problem problemOf(const SolveRequest& request, Callables& callables, int& untilSignalCheck,
                          NonFinite& nonFinite) {
  const py::ssize_t n = request.y0.shape(0);
  taviro::Problem problem;
  problem.t0 = request.t0;
  problem.tEnd = request.tEnd;
  problem.y0.assign(request.y0.data(), request.y0.data() + n);
  problem.secondOrderCount = request.secondOrder;
  problem.secondOrderStride = request.secondOrder;
  Callback& rhsCallback = callables.rhs;
#ifdef TAVIRO_CALLBACK_CLOCK
  CallbackClock& clock = callables.clock;
  const auto countCall = [&clock] { ++clock.rhsCalls; };
#else
  const auto countCall = [] {};
#endif
  SolveGil& gil = callables.gil;
  const auto rhs = [&rhsCallback, countCall, &untilSignalCheck, &nonFinite, n](
                       double t, std::span<const double> y, std::span<double> dydt) {
    if (--untilSignalCheck == 0) {
      untilSignalCheck = signalPeriod;
      checkSignals();
    }
    PyObject* value = rhsCallback.call(t, y);
    countCall();
    copyVector(value, "fun", n, dydt);
    if (!nonFinite.seen && !allFinite(dydt)) {
      nonFinite.seen = true;
      nonFinite.t = t;
    }
  };
  // A small system keeps the GIL for the whole solve (SolveGil): its right-hand side, the callback
  // called most often, then has nothing to take back.
  if (SolveGil::releases(n)) {
    problem.rhs = [rhs, &gil](double t, std::span<const double> y, std::span<double> dydt) {
      const SolveGil::Held held(gil);
      rhs(t, y, dydt);
    };
  } else {
    problem.rhs = rhs;
  }

  const py::ssize_t matrixRows = n - request.secondOrder;
  if (!request.jacBand.is_none()) {
    const auto [lower, upper] = request.jacBand.cast<std::pair<int, int>>();
    problem.jacobianBand = taviro::Band{lower, upper};
  }
  if (!request.jac.is_none()) {
    const bool banded = problem.jacobianBand.has_value();
    const py::ssize_t rows =
        banded ? problem.jacobianBand->lower + problem.jacobianBand->upper + 1 : matrixRows;
    const char* what = banded ? "jac (banded)" : "jac";
    if (PyCallable_Check(request.jac.ptr())) {
      Callback& callback = callables.jacobian.emplace(request.jac, callables.clock);
      DoubleArray& converted = callables.convertedJacobian;
      problem.jacobian = [&callback, &converted, &gil, rows, n, what](double t, std::span<const double> y,
                                                                      taviro::MatrixRef dfdy) {
        const double* source = nullptr;
        {
          const SolveGil::Held held(gil);
          checkSignals();
          source = matrixData(callback.call(t, y), what, rows, n, converted);
        }
        fillMatrix(source, rows, n, dfdy);
      };
    } else {
      // A constant Jacobian, given as an array.
      callables.constantJacobian = checkedResult(request.jac, what, rows, n);
      const DoubleArray& constant = callables.constantJacobian;
      problem.jacobian = [&constant, &gil](double, std::span<const double>, taviro::MatrixRef dfdy) {
        {
          const SolveGil::Held held(gil);
          checkSignals();
        }
        fillMatrix(constant, dfdy);
      };
    }
  }
  if (!request.massBand.is_none()) {
    const auto [lower, upper] = request.massBand.cast<std::pair<int, int>>();
    problem.massBand = taviro::Band{lower, upper};
  }
  if (!request.mass.is_none()) {
    callables.mass = request.mass.cast<DoubleArray>();
    const DoubleArray& m = callables.mass;
    problem.mass = [&m](taviro::MatrixRef target) { fillMatrix(m, target); };
  }
  if (!request.index.is_none()) {
    const auto [i1, i2, i3] = request.index.cast<std::tuple<int, int, int>>();
    problem.index1Count = i1;
    problem.index2Count = i2;
    problem.index3Count = i3;
  }
  if (!allFinite(problem.y0))
    throw py::value_error("y0 must be finite");
  return problem;
}

taviro::Options optionsOf(const SolveRequest& request, Callables& callables) {
  taviro::Options options;
  options.rtol = request.rtol;
  const py::object& atol = request.atol;
  if (PyFloat_Check(atol.ptr())) {
    options.atol = PyFloat_AS_DOUBLE(atol.ptr());
  } else {
    const DoubleArray perComponent = atol.cast<DoubleArray>();
    if (perComponent.size() == 1)
      options.atol = *perComponent.data();
    else
      options.atolPerComponent.assign(perComponent.data(), perComponent.data() + perComponent.size());
  }
  const auto nonNegative = [](double v) { return std::isfinite(v) && v >= 0.0; };
  if (!nonNegative(options.atol) ||
      !std::all_of(options.atolPerComponent.begin(), options.atolPerComponent.end(), nonNegative))
    throw py::value_error("atol must be non-negative and finite");
  options.initialStep = request.firstStep;
  options.estimateInitialStep = request.estimateFirstStep;
  options.maxStep = request.maxStep;
  options.minStages = request.minStages;
  options.maxStages = request.maxStages;
  options.robustDae = request.robustDae;
  options.denseOutput = request.denseOutput;
  for (const auto& [name, value] : request.tuning) {
    const std::string option = py::str(name);
    if (!taviro::radau::setTuning(options.tuning, option,
                                  py::float_(py::reinterpret_borrow<py::object>(value))))
      throw py::value_error("no tuning option of the integrator is called " + option);
  }
  if (!request.tEval.is_none()) {
    const DoubleArray times = request.tEval.cast<DoubleArray>();
    options.outputTimes.assign(times.data(), times.data() + times.size());
    checkOutputTimes(options.outputTimes, request.t0, request.tEnd);
  }
  for (const py::handle& event : request.events) {
    const py::object g = py::reinterpret_borrow<py::object>(event);
    taviro::Event e;
    const double direction =
        py::hasattr(g, "direction") ? py::float_(g.attr("direction")).cast<double>() : 0.0;
    if (std::isnan(direction))
      throw py::value_error(
          "an event's direction must be a number (> 0 rising, < 0 falling, 0 both), got nan");
    e.direction = direction > 0.0   ? taviro::EventDirection::rising
                  : direction < 0.0 ? taviro::EventDirection::falling
                                    : taviro::EventDirection::both;
    e.terminal = py::hasattr(g, "terminal") && py::bool_(g.attr("terminal")).cast<bool>();
    Callback& callback = callables.events.emplace_back(g, callables.clock);
    SolveGil& gil = callables.gil;
    e.g = [&callback, &gil](double t, std::span<const double> y) {
      const SolveGil::Held held(gil);
      return eventValue(callback.call(t, y));
    };
    options.events.push_back(std::move(e));
  }
  return options;
}

// The states as an (n, m) array, and the events of each event function apart, as SciPy returns them.
void putStatesAndEvents(const taviro::Solution& solution, py::ssize_t n, std::size_t eventCount,
                        py::dict& result) {
  const py::ssize_t m = static_cast<py::ssize_t>(solution.t.size());
  py::array_t<double> t(m);
  std::copy(solution.t.begin(), solution.t.end(), t.mutable_data());
  py::array_t<double> y({n, m});
  {
    auto out = y.mutable_unchecked<2>();
    for (py::ssize_t k = 0; k < m; ++k)
      for (py::ssize_t i = 0; i < n; ++i)
        out(i, k) = solution.y[static_cast<std::size_t>(k * n + i)];
  }
  const ResultKeys& keys = *resultKeys;
  put(result, keys.t, t);
  put(result, keys.y, y);

  py::list tEvents, yEvents;
  for (std::size_t eventIndex = 0; eventIndex < eventCount; ++eventIndex) {
    std::vector<const taviro::EventRecord*> found;
    for (const taviro::EventRecord& record : solution.events)
      if (record.index == static_cast<int>(eventIndex))
        found.push_back(&record);
    py::array_t<double> te(static_cast<py::ssize_t>(found.size()));
    py::array_t<double> ye({static_cast<py::ssize_t>(found.size()), n});
    auto yo = ye.mutable_unchecked<2>();
    for (std::size_t k = 0; k < found.size(); ++k) {
      te.mutable_data()[k] = found[k]->t;
      for (py::ssize_t i = 0; i < n; ++i)
        yo(static_cast<py::ssize_t>(k), i) = found[k]->y[static_cast<std::size_t>(i)];
    }
    tEvents.append(te);
    yEvents.append(ye);
  }
  put(result, keys.t_events, tEvents);
  put(result, keys.y_events, yEvents);
}

// Solves nested in the callables of other solves (fun calling solve_ivp) are counted per thread, and
// one deeper than maxNestedSolves is a RecursionError: every level holds the integrator's frames and
// the callback's on the C stack (a few kilobytes), which Python's recursion limit does not see, so a
// raised sys.setrecursionlimit would otherwise let the nesting run off the end of the stack. A hundred
// levels take well under a megabyte, within any thread's stack.
constexpr int maxNestedSolves = 100;

class NestedSolve {
 public:
  NestedSolve() {
    if (depth_ == maxNestedSolves) {
      const std::string message = "solve_ivp nested more than " + std::to_string(maxNestedSolves) +
                                  " deep (a callable calling solve_ivp, again and again)";
      PyErr_SetString(PyExc_RecursionError, message.c_str());
      throw py::error_already_set();
    }
    ++depth_;
  }
  ~NestedSolve() { --depth_; }
  NestedSolve(const NestedSolve&) = delete;
  NestedSolve& operator=(const NestedSolve&) = delete;

 private:
  static thread_local int depth_;
};

thread_local int NestedSolve::depth_ = 0;

py::dict solve(const SolveRequest& request) {
  const NestedSolve nested;
  const py::ssize_t n = request.y0.shape(0);
  CallbackClock clock;
#ifdef TAVIRO_CALLBACK_CLOCK
  clock.enabled = request.timeCallbacks;
#else
  if (request.timeCallbacks)
    throw py::value_error(
        "timing the callables needs the benchmarks' build of the module (taviro._core_timed)");
#endif
  Callables callables(request.fun, clock);
  int untilSignalCheck = 1;
  NonFinite nonFinite;
  const taviro::Problem problem = problemOf(request, callables, untilSignalCheck, nonFinite);
  const taviro::Options options = optionsOf(request, callables);

#ifdef TAVIRO_CALLBACK_CLOCK
  if (clock.enabled)
    clock.start();
#endif
  taviro::Solution solution = [&] {
    const SolveGil::Released released(callables.gil, n);
    return taviro::solve(problem, options);
  }();
  callables.release();

  py::dict result = newResult();
  putStatesAndEvents(solution, n, options.events.size(), result);
  const taviro::Statistics& stats = solution.statistics;
  const ResultKeys& keys = *resultKeys;
  put(result, keys.nfev, py::int_(stats.rhsEvaluations));
  put(result, keys.njev, py::int_(stats.jacobianEvaluations));
  put(result, keys.nlu, py::int_(stats.decompositions));
  put(result, keys.status, py::int_(statusCode(solution.status)));
  // SciPy's message where the integration ended well; otherwise the integrator's, with the reason and
  // where fun first returned a value that is not finite, for _ivp.py's message.
  if (solution.status == taviro::Status::success) {
    put(result, keys.message, py::str(endReachedMessage));
  } else if (solution.status == taviro::Status::event) {
    put(result, keys.message, py::str(terminalEventMessage));
  } else {
    put(result, keys.message, py::str(solution.message));
    put(result, keys.reason, py::str(taviro::toString(solution.status)));
    put(result, keys.nonfinite_t,
        nonFinite.seen ? py::object(py::float_(nonFinite.t)) : py::object(py::none()));
  }
  put(result, keys.success, py::bool_(solution.succeeded()));
  put(result, keys.stats, statisticsOf(stats));
  put(result, keys.t_final, py::float_(solution.tFinal));
  if (request.denseOutput && !solution.dense.empty())
    put(result, keys.sol, py::cast(DenseSolutionPy(std::move(solution.dense), static_cast<int>(n))));
  else
    put(result, keys.sol, py::none());
#ifdef TAVIRO_CALLBACK_CLOCK
  if (request.timeCallbacks) {
    result["callback_seconds"] = clock.insideSeconds();
    result["clock_windows"] = clock.windows;
    result["rhs_calls"] = clock.rhsCalls;
  }
#endif
  return result;
}

// The option table of the integrator, one dict per row: name, slot ("IWORK(2)"), default, the
// default's dependence (None when the number is the default), whether the slot holds an integer, the
// surface ("tuning": a keyword of solve_ivp; "own": one of its named arguments; "structure": from the
// problem; "fixed") and the meaning. _ivp.py takes its defaults from here.
py::list optionTable() {
  py::list rows;
  for (const taviro::radau::OptionRow& row : taviro::radau::optionRows) {
    const bool isInt = row.array == taviro::radau::SlotArray::IWORK;
    py::dict d;
    d["name"] = row.name;
    d["slot"] = std::string(isInt ? "IWORK(" : "WORK(") + std::to_string(row.slot) + ")";
    d["default"] = isInt ? py::object(py::int_(static_cast<int>(row.defaultValue)))
                         : py::object(py::float_(row.defaultValue));
    d["default_note"] =
        row.defaultNote != nullptr ? py::object(py::str(row.defaultNote)) : py::object(py::none());
    d["integer"] = isInt;
    const char* surfaces[] = {"tuning", "own", "structure", "fixed"};
    d["surface"] = surfaces[static_cast<int>(row.surface)];
    d["meaning"] = row.meaning;
    rows.append(d);
  }
  return rows;
}

}  // namespace

#ifdef TAVIRO_CALLBACK_CLOCK
PYBIND11_MODULE(_core_timed, m) {
#else
PYBIND11_MODULE(_core, m) {
#endif
  if (_import_array() < 0)
    throw py::error_already_set();
  if (resultKeys == nullptr)
    resultKeys = new ResultKeys;  // NOLINT(cppcoreguidelines-owning-memory): kept for the process
  m.doc() = "The compiled core of taviro: the Radau IIA stiff integrator called with Python callables.";
  py::class_<DenseSolutionPy>(m, "DenseSolution",
                              "The continuous solution of a solve: sol(t) for a time or an array of times.")
      .def("__call__", &DenseSolutionPy::call, py::arg("t"))
      .def_property_readonly("t_min", &DenseSolutionPy::tMin)
      .def_property_readonly("t_max", &DenseSolutionPy::tMax);
  py::class_<SolveRequest>(m, "SolveRequest", "The arguments of one solve, as taviro._ivp prepares them.")
      .def(py::init<>())
      .def_readwrite("fun", &SolveRequest::fun)
      .def_readwrite("t0", &SolveRequest::t0)
      .def_readwrite("t_end", &SolveRequest::tEnd)
      .def_readwrite("y0", &SolveRequest::y0)
      .def_readwrite("rtol", &SolveRequest::rtol)
      .def_readwrite("atol", &SolveRequest::atol)
      .def_readwrite("jac", &SolveRequest::jac)
      .def_readwrite("jac_band", &SolveRequest::jacBand)
      .def_readwrite("mass", &SolveRequest::mass)
      .def_readwrite("mass_band", &SolveRequest::massBand)
      .def_readwrite("index", &SolveRequest::index)
      .def_readwrite("second_order", &SolveRequest::secondOrder)
      .def_readwrite("first_step", &SolveRequest::firstStep)
      .def_readwrite("estimate_first_step", &SolveRequest::estimateFirstStep)
      .def_readwrite("max_step", &SolveRequest::maxStep)
      .def_readwrite("t_eval", &SolveRequest::tEval)
      .def_readwrite("dense_output", &SolveRequest::denseOutput)
      .def_readwrite("events", &SolveRequest::events)
      .def_readwrite("min_stages", &SolveRequest::minStages)
      .def_readwrite("max_stages", &SolveRequest::maxStages)
      .def_readwrite("robust_dae", &SolveRequest::robustDae)
      .def_readwrite("tuning", &SolveRequest::tuning)
      .def_readwrite("time_callbacks", &SolveRequest::timeCallbacks);
  m.def("solve", &solve, py::arg("request"));
  // What every solve sets, passed in one call, with a request for the rest only when some of it is
  // not the default: each attribute set of a request is a call into the module of its own.
  m.def(
      "solve",
      [](py::object fun, double t0, double tEnd, DoubleArray y0, double rtol, py::object atol,
         double firstStep, bool estimateFirstStep, const std::optional<SolveRequest>& rest) {
        SolveRequest request;
        if (rest)
          request = *rest;
        request.fun = std::move(fun);
        request.t0 = t0;
        request.tEnd = tEnd;
        request.y0 = std::move(y0);
        request.rtol = rtol;
        request.atol = std::move(atol);
        request.firstStep = firstStep;
        request.estimateFirstStep = estimateFirstStep;
        return solve(request);
      },
      py::arg("fun"), py::arg("t0"), py::arg("t_end"), py::arg("y0"), py::arg("rtol"), py::arg("atol"),
      py::arg("first_step"), py::arg("estimate_first_step"), py::arg("rest"));
  m.def("set_result_type", &setResultType, py::arg("type"),
        "The dict subclass the results of solve are made as (taviro's OdeResult).");
  m.attr("end_reached_message") = endReachedMessage;
  m.attr("terminal_event_message") = terminalEventMessage;
  m.def("option_table", &optionTable, "The integrator's options: one dict per row of its option table.");
#ifdef TAVIRO_CALLBACK_CLOCK
  m.def(
      "clock_readings",
      [](long windows) {
        const taviro::bench::ClockReadings readings = taviro::bench::clockReadings(windows);
        py::dict d;
        d["inside_seconds"] = readings.insideSeconds;
        d["whole_seconds"] = readings.wholeSeconds;
        return d;
      },
      py::arg("windows"),
      "The cost of the callback clock's readings over as many empty windows: inside them and in all.");
#endif
}
