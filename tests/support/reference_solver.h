// An independent reference solver for the integrator's tests: extrapolated implicit Euler.
//
// Each macro step H is taken with n_j = j implicit Euler substeps, j = 1 .. K, and the results are
// combined by Aitken-Neville extrapolation in h (the implicit Euler error has an expansion in powers
// of h, not h^2):  T(j, k) = T(j, k-1) + (T(j, k-1) - T(j-1, k-1)) / (n_j / n_(j-k) - 1).
// The difference of the last two entries of the last row controls H. Every substep solves
// u - y = h f(x + h, u) by a Newton iteration with a Jacobian from central differences, evaluated
// once per macro step, and converged far below the tolerance. It handles stiff ODEs and shares no
// code with the integrator under test.
#pragma once

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <integrator/radau.h>

namespace reference {

struct ReferenceProblem {
  int n = 0;
  RhsFunction rhs = nullptr;
  double* realParams = nullptr;
  int* intParams = nullptr;
};

namespace detail {

// Dense LU with partial pivoting, A n*n column-major; returns false when singular.
inline bool factor(int n, std::vector<double>& A, std::vector<int>& pivot) {
  pivot.assign(n, 0);
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i) {
      if (std::fabs(A[i + k * n]) > std::fabs(A[p + k * n]))
        p = i;
    }
    pivot[k] = p;
    if (A[p + k * n] == 0.0)
      return false;
    if (p != k) {
      for (int j = 0; j < n; ++j)
        std::swap(A[k + j * n], A[p + j * n]);
    }
    for (int i = k + 1; i < n; ++i)
      A[i + k * n] /= A[k + k * n];
    for (int j = k + 1; j < n; ++j) {
      const double a = A[k + j * n];
      if (a == 0.0)
        continue;
      for (int i = k + 1; i < n; ++i)
        A[i + j * n] -= A[i + k * n] * a;
    }
  }
  return true;
}

inline void solve(int n, const std::vector<double>& A, const std::vector<int>& pivot,
                  std::vector<double>& b) {
  for (int k = 0; k < n; ++k) {
    std::swap(b[k], b[pivot[k]]);
    for (int i = k + 1; i < n; ++i)
      b[i] -= A[i + k * n] * b[k];
  }
  for (int k = n - 1; k >= 0; --k) {
    b[k] /= A[k + k * n];
    for (int i = 0; i < k; ++i)
      b[i] -= A[i + k * n] * b[k];
  }
}

class Solver {
 public:
  Solver(const ReferenceProblem& problem, double rtol, double atol)
      : p_(problem), n_(problem.n), rtol_(rtol), atol_(atol) {}

  void f(double x, std::vector<double>& y, std::vector<double>& out) {
    int n = n_;
    out.resize(n_);
    p_.rhs(&n, &x, y.data(), out.data(), p_.realParams, p_.intParams);
  }

  // Central-difference Jacobian at (x, y).
  void jacobian(double x, const std::vector<double>& y) {
    J_.assign(static_cast<size_t>(n_) * n_, 0.0);
    std::vector<double> yp = y, fp, fm;
    for (int j = 0; j < n_; ++j) {
      const double delta = 1e-7 * std::max(1e-5, std::fabs(y[j]));
      yp[j] = y[j] + delta;
      f(x, yp, fp);
      yp[j] = y[j] - delta;
      f(x, yp, fm);
      yp[j] = y[j];
      for (int i = 0; i < n_; ++i)
        J_[i + j * n_] = (fp[i] - fm[i]) / (2 * delta);
    }
  }

  double scaledNorm(const std::vector<double>& d, const std::vector<double>& y) const {
    double sum = 0.0;
    for (int i = 0; i < n_; ++i) {
      const double s = atol_ + rtol_ * std::fabs(y[i]);
      sum += (d[i] / s) * (d[i] / s);
    }
    return std::sqrt(sum / n_);
  }

  // `substeps` implicit Euler steps of size h from (x, y); false when a Newton iteration fails.
  bool euler(double x, const std::vector<double>& y, double H, int substeps, std::vector<double>& out) {
    const double h = H / substeps;
    std::vector<double> A(static_cast<size_t>(n_) * n_);
    for (int j = 0; j < n_; ++j) {
      for (int i = 0; i < n_; ++i) {
        A[i + j * n_] = (i == j ? 1.0 : 0.0) - h * J_[i + j * n_];
      }
    }
    std::vector<int> pivot;
    if (!factor(n_, A, pivot))
      return false;
    std::vector<double> u = y, yold = y, fu, r(n_), diff(n_);
    for (int step = 1; step <= substeps; ++step) {
      const double xNew = x + step * h;
      double previous = 1e300;
      bool converged = false;
      for (int iteration = 0; iteration < 60; ++iteration) {
        f(xNew, u, fu);
        for (int i = 0; i < n_; ++i)
          diff[i] = u[i] - yold[i];
        for (int i = 0; i < n_; ++i)
          r[i] = h * fu[i] - diff[i];
        solve(n_, A, pivot, r);
        for (int i = 0; i < n_; ++i)
          u[i] += r[i];
        const double norm = scaledNorm(r, u);
        if (!std::isfinite(norm))
          return false;
        if (norm < 1e-3 || (iteration > 3 && norm >= previous && norm < 1.0)) {
          converged = true;
          break;
        }
        if (iteration > 8 && norm > 0.9 * previous)
          return false;
        previous = norm;
      }
      if (!converged)
        return false;
      yold = u;
    }
    out = u;
    return true;
  }

  // Integrates from x0 to each point of `outputs` (monotone in the direction of integration).
  std::vector<std::vector<double>> run(double x0, std::vector<double> y, const std::vector<double>& outputs) {
    constexpr int K = 8;
    std::vector<std::vector<double>> results;
    double x = x0;
    double H = (outputs.back() - x0) * 1e-6;
    std::vector<std::vector<double>> T(K);
    long macroSteps = 0;
    for (double target : outputs) {
      while ((target - x) * (H > 0 ? 1 : -1) > 0) {
        if (++macroSteps > 2000000)
          throw std::runtime_error("reference solver: too many steps");
        bool last = false;
        double step = H;
        if ((x + step - target) * (H > 0 ? 1 : -1) >= 0) {
          step = target - x;
          last = true;
        }
        jacobian(x, y);
        bool ok = true;
        for (int j = 0; j < K && ok; ++j)
          ok = euler(x, y, step, j + 1, T[j]);
        if (!ok) {
          H = 0.25 * step;
          continue;
        }
        // Aitken-Neville in place: after column k, T[j] (j >= k) holds T(j, k).
        std::vector<double> beforeLast;
        for (int k = 1; k < K; ++k) {
          for (int j = K - 1; j >= k; --j) {
            const double ratio = static_cast<double>(j + 1) / (j - k + 1) - 1.0;
            if (j == K - 1 && k == K - 1)
              beforeLast = T[j];
            for (int i = 0; i < n_; ++i)
              T[j][i] += (T[j][i] - T[j - 1][i]) / ratio;
          }
        }
        std::vector<double> d(n_);
        for (int i = 0; i < n_; ++i)
          d[i] = T[K - 1][i] - beforeLast[i];
        const double err = std::max(scaledNorm(d, T[K - 1]), 1e-10);
        const double factor = std::min(4.0, std::max(0.2, 0.8 * std::pow(err, -1.0 / K)));
        if (err <= 1.0) {
          x = last ? target : x + step;
          y = T[K - 1];
          if (!last)
            H = step * factor;
        } else {
          H = step * factor;
        }
      }
      results.push_back(y);
    }
    return results;
  }

 private:
  ReferenceProblem p_;
  int n_;
  double rtol_, atol_;
  std::vector<double> J_;
};

}  // namespace detail

// The solution at each of `outputs`, computed from (x0, y0) at the given tolerances.
inline std::vector<std::vector<double>> solve(const ReferenceProblem& problem, double x0,
                                              const std::vector<double>& y0,
                                              const std::vector<double>& outputs, double rtol = 1e-12,
                                              double atol = 1e-12) {
  detail::Solver solver(problem, rtol, atol);
  return solver.run(x0, y0, outputs);
}

}  // namespace reference
