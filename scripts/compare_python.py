"""Prints, at full precision, what taviro.solve_ivp returns on a few stiff problems with a spread of
options (used by compare-builds.sh to compare the Python module of two builds)."""
import numpy as np

import taviro


def robertson(t, y):
    return [-0.04 * y[0] + 1e4 * y[1] * y[2],
            0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] ** 2,
            3e7 * y[1] ** 2]


def vdp(t, y):
    return [y[1], 1e3 * ((1 - y[0] ** 2) * y[1] - y[0])]


def show(name, r):
    print(name, r.status, r.message, r.nfev, r.njev, r.nlu, len(r.t))
    print(np.array2string(np.asarray(r.t), precision=17, threshold=1 << 30))
    print(np.array2string(np.asarray(r.y), precision=17, threshold=1 << 30))
    if getattr(r, "t_events", None):
        print([np.asarray(e).tolist() for e in r.t_events])


show("rober", taviro.solve_ivp(robertson, (0, 1e5), [1, 0, 0], rtol=1e-6, atol=1e-10))
show("rober5", taviro.solve_ivp(robertson, (0, 1e5), [1, 0, 0], rtol=1e-8, atol=[1e-10, 1e-14, 1e-10],
                                 max_stages=5, first_step=1e-8))
show("vdp", taviro.solve_ivp(vdp, (0, 2), [2, 0], rtol=1e-7, atol=1e-9, t_eval=np.linspace(0, 2, 11)))
r = taviro.solve_ivp(vdp, (0, 2), [2, 0], rtol=1e-5, dense_output=True,
                     jac=lambda t, y: [[0, 1], [-1e3 * (2 * y[0] * y[1] + 1), 1e3 * (1 - y[0] ** 2)]])
show("vdpjac", r)
print(np.array2string(r.sol(np.linspace(0, 2, 7)), precision=17))
ev = lambda t, y: y[0]
ev.terminal = True
show("vdpev", taviro.solve_ivp(vdp, (0, 3), [2, 0], rtol=1e-6, events=ev, min_stages=1, max_stages=3))
# A system of 40 equations (the core releases the GIL from 32 on): a Jacobian callable, then a
# constant Jacobian with a mass matrix.
k40 = 41.0 ** 2 * (np.eye(40, k=1) + np.eye(40, k=-1) - 2.0 * np.eye(40))
y40 = np.sin(np.pi * np.arange(1, 41) / 41.0)
show("heat40", taviro.solve_ivp(lambda t, y: k40 @ y - y ** 3, (0, 0.1), y40, rtol=1e-7, atol=1e-9,
                                jac=lambda t, y: k40 - np.diag(3.0 * y * y)))
show("heat40mass", taviro.solve_ivp(lambda t, y: k40 @ y, (0, 0.1), y40, rtol=1e-7, atol=1e-9, jac=k40,
                                    mass=2.0 * np.eye(40)))
