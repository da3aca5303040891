"""The bundled salt cell (NaCl 100 | 10 mol/m3 across 100 um) from Python: run it, read its results,
plot the membrane potential against time beside the Henderson value.

    PYTHONPATH=build/python TAVIRO_EXE=build/driver/taviro python3 examples/python/salt_cell.py
"""

import os
import tempfile

import taviro

here = os.path.dirname(os.path.abspath(__file__))
case = os.path.join(here, "..", "bir2.inp")
out = os.path.join(tempfile.mkdtemp(prefix="taviro-"), "bir2")

# %% Run the case in batch mode (band Jacobian) and read its result folder.
r = taviro.run(case, out, jacobian="band")
print(r)
print(f"species: {r.species}, N = {len(r.widths)} cells, {len(r.t)} steps")
print(f"final potential {r.final_potential * 1e3:.4f} mV, Henderson {r.henderson * 1e3:.4f} mV")

# %% The potential against time (skip t = 0 on the logarithmic axis).
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

fig, ax = plt.subplots(figsize=(7, 4))
ax.semilogx(r.t[1:], r.mempot[1:] * 1e3, label="membrane potential")
ax.axhline(r.henderson * 1e3, color="k", ls="--", lw=0.8, label="Henderson")
ax.set_xlabel("t [s]")
ax.set_ylabel("potential [mV]")
ax.legend()
fig.tight_layout()
png = os.path.join(out, "mempot.png")
fig.savefig(png, dpi=110)
print(f"figure: {png}")

# %% The final concentration profiles, by species name.
for name, c in r.c.items():
    print(f"{name}: c from {c[0]:.4g} to {c[-1]:.4g} mol/m3")
