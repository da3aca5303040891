"""Six standard stiff problems with analytic Jacobians, reference end values and scales.

Definitions, scales and reference values as in the peers' tables (shared/reference/python-peers.md),
so that the figures of bench_stiff.py compare with those of SciPy's BDF and LSODA there. Each problem
is a dict: fun, jac, t_span, y0, scale (atol = rtol * scale) and ref (the end value).
"""

import numpy as np


def _vdpol():
    eps = 1e-6

    def fun(t, y):
        return np.array([y[1], ((1.0 - y[0] * y[0]) * y[1] - y[0]) / eps])

    def jac(t, y):
        return np.array([[0.0, 1.0], [(-2.0 * y[0] * y[1] - 1.0) / eps, (1.0 - y[0] * y[0]) / eps]])

    return dict(fun=fun, jac=jac, t_span=(0.0, 2.0), y0=[2.0, -0.66], scale=1.0,
                ref=[1.7061674375414162, -8.928100165530047e-1])


def _rober():
    def fun(t, y):
        a, b, c = 0.04 * y[0], 1e4 * y[1] * y[2], 3e7 * y[1] * y[1]
        return np.array([-a + b, a - b - c, c])

    def jac(t, y):
        return np.array([[-0.04, 1e4 * y[2], 1e4 * y[1]],
                         [0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1]],
                         [0.0, 6e7 * y[1], 0.0]])

    return dict(fun=fun, jac=jac, t_span=(0.0, 1e11), y0=[1.0, 0.0, 0.0], scale=1e-6,
                ref=[2.083340149701255e-8, 8.333360770334713e-14, 9.99999979166505e-1])


def _hires():
    def fun(t, y):
        f = np.empty(8)
        f[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007
        f[1] = 1.71 * y[0] - 8.75 * y[1]
        f[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4]
        f[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3]
        f[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6]
        f[5] = -280.0 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6]
        f[6] = 280.0 * y[5] * y[7] - 1.81 * y[6]
        f[7] = -f[6]
        return f

    def jac(t, y):
        j = np.zeros((8, 8))
        j[0, 0], j[0, 1], j[0, 2] = -1.71, 0.43, 8.32
        j[1, 0], j[1, 1] = 1.71, -8.75
        j[2, 2], j[2, 3], j[2, 4] = -10.03, 0.43, 0.035
        j[3, 1], j[3, 2], j[3, 3] = 8.32, 1.71, -1.12
        j[4, 4], j[4, 5], j[4, 6] = -1.745, 0.43, 0.43
        j[5, 3], j[5, 4], j[5, 5], j[5, 6], j[5, 7] = 0.69, 1.71, -0.43 - 280.0 * y[7], 0.69, -280.0 * y[5]
        j[6, 5], j[6, 6], j[6, 7] = 280.0 * y[7], -1.81, 280.0 * y[5]
        j[7] = -j[6]
        return j

    return dict(fun=fun, jac=jac, t_span=(0.0, 321.8122), y0=[1.0, 0, 0, 0, 0, 0, 0, 0.0057], scale=1e-4,
                ref=[7.371312573325668e-4, 1.442485726316185e-4, 5.888729740967575e-5, 1.175651343283149e-3,
                     2.386356198831331e-3, 6.238968252742796e-3, 2.849998395185769e-3, 2.850001604814231e-3])


def _orego():
    def fun(t, y):
        return np.array([77.27 * (y[1] + y[0] * (1.0 - 8.375e-6 * y[0] - y[1])),
                         (y[2] - (1.0 + y[0]) * y[1]) / 77.27,
                         0.161 * (y[0] - y[2])])

    def jac(t, y):
        return np.array([[77.27 * (1.0 - 2.0 * 8.375e-6 * y[0] - y[1]), 77.27 * (1.0 - y[0]), 0.0],
                         [-y[1] / 77.27, -(1.0 + y[0]) / 77.27, 1.0 / 77.27],
                         [0.161, 0.0, -0.161]])

    return dict(fun=fun, jac=jac, t_span=(0.0, 360.0), y0=[1.0, 2.0, 3.0], scale=1.0,
                ref=[1.000814870318523, 1.228178521549917e3, 1.320554942846706e2])


def _e5():
    a, b, c, m = 7.89e-10, 1.1e7, 1.13e3, 1e6

    def fun(t, y):
        p1, p2, p3, p4 = a * y[0], b * y[0] * y[2], m * c * y[1] * y[2], c * y[3]
        f2 = p1 - p3
        f4 = p2 - p4
        return np.array([-p1 - p2, f2, f2 - f4, f4])

    def jac(t, y):
        j = np.zeros((4, 4))
        j[0] = [-a - b * y[2], 0.0, -b * y[0], 0.0]
        j[1] = [a, -m * c * y[2], -m * c * y[1], 0.0]
        j[3] = [b * y[2], 0.0, b * y[0], -c]
        j[2] = j[1] - j[3]
        return j

    return dict(fun=fun, jac=jac, t_span=(0.0, 1e13), y0=[1.76e-3, 0.0, 0.0, 0.0], scale=1e-20,
                ref=[1.152903278711829e-291, 8.861235071955479e-23, 8.861235071955479e-23, 0.0])


def _pollu():
    # Reaction j: rate k_j times the product of its reactants; stoichiometry as in the definition.
    k = [0.35, 26.6, 12300, 8.6e-4, 8.2e-4, 15000, 1.3e-4, 24000, 16500, 9000, 0.022, 12000, 1.88, 16300,
         4.8e6, 3.5e-4, 0.0175, 1e8, 4.44e11, 1240, 2.1, 5.78, 0.0474, 1780, 3.12]
    reactants = [(1,), (2, 4), (5, 2), (7,), (7,), (7, 6), (9,), (9, 6), (11, 2), (11, 1), (13,), (10, 2), (14,),
                 (1, 6), (3,), (4,), (4,), (16,), (16,), (17, 6), (19,), (19,), (1, 4), (19, 1), (20,)]
    change = {
        1: {1: -1, 10: -1, 14: -1, 23: -1, 24: -1, 2: 1, 3: 1, 9: 1, 11: 1, 12: 1, 22: 1, 25: 1},
        2: {2: -1, 3: -1, 9: -1, 12: -1, 1: 1, 21: 1},
        3: {15: -1, 1: 1, 17: 1, 19: 1, 22: 1},
        4: {2: -1, 16: -1, 17: -1, 23: -1, 15: 1},
        5: {3: -1, 4: 2, 6: 1, 7: 1, 13: 1, 20: 1},
        6: {6: -1, 8: -1, 14: -1, 20: -1, 3: 1, 18: 2},
        7: {4: -1, 5: -1, 6: -1, 13: 1},
        8: {4: 1, 5: 1, 6: 1, 7: 1},
        9: {7: -1, 8: -1},
        10: {12: -1, 7: 1, 9: 1},
        11: {9: -1, 10: -1, 8: 1, 11: 1},
        12: {9: 1},
        13: {11: -1, 10: 1},
        14: {13: -1, 12: 1},
        15: {14: 1},
        16: {18: -1, 19: -1, 16: 1},
        17: {20: -1},
        18: {20: 1},
        19: {21: -1, 22: -1, 24: -1, 23: 1, 25: 1},
        20: {25: -1, 24: 1},
    }
    s = np.zeros((20, 25))
    for species, row in change.items():
        for reaction, coefficient in row.items():
            s[species - 1, reaction - 1] = coefficient
    rate_constants = np.array(k, dtype=float)
    first = np.array([r[0] - 1 for r in reactants])
    second = np.array([r[1] - 1 if len(r) > 1 else -1 for r in reactants])
    binary = second >= 0

    def rates(y):
        r = rate_constants * y[first]
        r[binary] *= y[second[binary]]
        return r

    def fun(t, y):
        return s @ rates(y)

    def jac(t, y):
        dr = np.zeros((25, 20))  # d r_j / d y_i
        for j in range(25):
            if binary[j]:
                dr[j, first[j]] += rate_constants[j] * y[second[j]]
                dr[j, second[j]] += rate_constants[j] * y[first[j]]
            else:
                dr[j, first[j]] += rate_constants[j]
        return s @ dr

    y0 = np.zeros(20)
    for index, value in ((2, 0.2), (4, 0.04), (7, 0.1), (8, 0.3), (9, 0.01), (17, 0.007)):
        y0[index - 1] = value
    ref = [5.646255480022769e-2, 1.342484130422339e-1, 4.139734331099427e-9, 5.523140207484359e-3,
           2.018977262302196e-7, 1.464541863493966e-7, 7.784249118997964e-2, 3.245075353396018e-1,
           7.494013383880406e-3, 1.622293157301561e-8, 1.135863833257075e-8, 2.230505975721359e-3,
           2.08716288279863e-4, 1.396921016840158e-5, 8.964884856898295e-3, 4.352846369330103e-18,
           6.899219696263405e-3, 1.007803037365946e-4, 1.772146513969984e-6, 5.682943292316392e-5]
    return dict(fun=fun, jac=jac, t_span=(0.0, 60.0), y0=y0, scale=1.0, ref=ref)


PROBLEMS = {"VDPOL": _vdpol(), "ROBER": _rober(), "HIRES": _hires(), "OREGO": _orego(), "E5": _e5(),
            "POLLU": _pollu()}


def correct_digits(y, problem):
    """Significant correct digits at the end point: -log10 max |y - ref| / (|ref| + scale)."""
    ref = np.asarray(problem["ref"])
    error = np.max(np.abs(np.asarray(y) - ref) / (np.abs(ref) + problem["scale"]))
    return float("inf") if error == 0.0 else -np.log10(error)
