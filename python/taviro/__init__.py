"""TAVIRO from Python.

- solve_ivp: the Radau IIA stiff integrator (1, 3, 5 or 7 stages) in the calling conventions of
  scipy.integrate.solve_ivp, with mass matrices, DAEs of index 1-3, second-order structure and band
  Jacobians besides.
- read_results / read_sweep / run: the membrane simulator's result folders and sweep folders as NumPy
  arrays, and batch runs of the program.
- fit: values of an input file fitted to a measured curve (the program taviro-fit).
"""

from ._ivp import OdeResult, integrator_options, solve_ivp
from .results import Results, Sweep, read_results, read_sweep, run
from .fit import FitResult, fit, fit_program

__all__ = ["solve_ivp", "OdeResult", "integrator_options", "read_results", "read_sweep", "run", "Results",
           "Sweep", "fit", "FitResult", "fit_program"]
