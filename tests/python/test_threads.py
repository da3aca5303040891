"""taviro.solve_ivp from several threads at once (the GIL released while the core works) and after fork."""

import os
import threading

import numpy as np
import pytest

import taviro

N = 40  # large enough that the core releases the GIL


def heat(n, rate):
    """y' = K y - rate y^3: the second difference on n points, a cubic sink of its own rate."""
    k = (n + 1.0) ** 2 * (np.eye(n, k=1) + np.eye(n, k=-1) - 2.0 * np.eye(n))
    y0 = np.sin(np.pi * np.arange(1, n + 1) / (n + 1.0))

    def fun(t, y):
        return k @ y - rate * y ** 3

    def jac(t, y):
        return k - np.diag(3.0 * rate * y * y)

    return k, fun, jac, y0


def below(level):
    def g(t, y):
        return y[N // 2] - level
    g.direction = -1
    return g


def cases():
    """Solves that reach every kind of callback: fun alone, jac, a constant jac with a mass matrix, events."""
    out = []
    for rate in (1.0, 3.0):
        k, fun, jac, y0 = heat(N, rate)
        out += [
            lambda fun=fun, y0=y0: taviro.solve_ivp(fun, (0, 0.2), y0, rtol=1e-7, atol=1e-9),
            lambda fun=fun, jac=jac, y0=y0: taviro.solve_ivp(fun, (0, 0.2), y0, rtol=1e-7, atol=1e-9, jac=jac,
                                                             dense_output=True),
            lambda k=k, y0=y0: taviro.solve_ivp(lambda t, y: k @ y, (0, 0.2), y0, rtol=1e-7, atol=1e-9, jac=k,
                                                mass=2.0 * np.eye(N)),
            lambda fun=fun, jac=jac, y0=y0: taviro.solve_ivp(fun, (0, 0.2), y0, rtol=1e-7, atol=1e-9, jac=jac,
                                                             events=[below(0.5), below(0.2)]),
        ]
    return out


def in_threads(calls):
    """Each call on a thread of its own, all started together: their results (or exceptions) in order."""
    results = [None] * len(calls)
    start = threading.Barrier(len(calls))

    def work(i):
        start.wait()
        try:
            results[i] = calls[i]()
        except BaseException as error:  # noqa: B902 - handed to the test
            results[i] = error

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def same(a, b):
    assert np.array_equal(a.t, b.t) and np.array_equal(a.y, b.y)
    assert a.stats == b.stats and a.status == b.status
    for ta, tb in zip(a.t_events or [], b.t_events or []):
        assert np.array_equal(ta, tb)
    if a.sol is not None:
        t = np.linspace(0, 0.2, 7)
        assert np.array_equal(a.sol(t), b.sol(t))


def test_threads_give_the_serial_results_bit_for_bit():
    calls = cases()
    serial = [call() for call in calls]
    for _ in range(2):
        for a, b in zip(serial, in_threads(calls)):
            assert not isinstance(b, BaseException), b
            same(a, b)


class Boom(Exception):
    pass


def raising_after(calls_before):
    count = [0]

    def f(t, y):
        count[0] += 1
        if count[0] > calls_before:
            raise Boom(f"call {count[0]}")
        return y
    return f


@pytest.mark.parametrize("where", ["fun", "jac", "event"])
def test_an_exception_of_a_callback_reaches_its_own_thread(where):
    k, fun, jac, y0 = heat(N, 1.0)

    def failing():
        if where == "fun":
            bad = raising_after(5)
            return taviro.solve_ivp(lambda t, y: bad(t, fun(t, y)), (0, 0.2), y0, jac=jac)
        if where == "jac":
            bad = raising_after(1)
            return taviro.solve_ivp(fun, (0, 0.2), y0, jac=lambda t, y: bad(t, jac(t, y)))
        bad = raising_after(3)
        return taviro.solve_ivp(fun, (0, 0.2), y0, jac=jac, events=lambda t, y: bad(t, y)[0] - 2.0)

    good = lambda: taviro.solve_ivp(fun, (0, 0.2), y0, rtol=1e-7, atol=1e-9, jac=jac)  # noqa: E731
    results = in_threads([failing, good, failing, good])
    for r in results[0::2]:
        assert isinstance(r, Boom), r
    reference = good()
    for r in results[1::2]:
        same(reference, r)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_a_child_forked_after_a_large_solve_solves_alike():
    # The parent's solve starts the core's worker pool; the child builds its own (the C++ test of the
    # pool checks that it runs on several threads again) and gets the same result bit for bit.
    k, fun, jac, y0 = heat(200, 2.0)
    parent = taviro.solve_ivp(fun, (0, 0.05), y0, rtol=1e-8, atol=1e-10, jac=jac)
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            child = taviro.solve_ivp(fun, (0, 0.05), y0, rtol=1e-8, atol=1e-10, jac=jac)
            ok = np.array_equal(child.y, parent.y) and child.stats == parent.stats
            os.write(write, b"same" if ok else b"different")
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as f:
        answer = f.read()
    os.waitpid(pid, 0)
    assert answer == b"same"
