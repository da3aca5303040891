#!/usr/bin/env python3
"""Runs taviro-plot on small result directories written in the program's file formats and checks
that every figure it promises is a decodable PNG of the right size that shows its curves.

Usage: test_plot.py PATH/TO/taviro-plot [PATH/TO/taviro]
Exit code 77 (reported by ctest as skipped) when gnuplot is not installed.
"""
import collections
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

PLOT = None  # path of the wrapper, from the command line
TAVIRO = None  # path of the program (optional second argument): figures of a real run
SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# gnuplot's default line colours (linetypes 1..4) and the fixed colours of the script.
DEFAULT_COLOURS = [(0x94, 0x00, 0xD3), (0x00, 0x9E, 0x73), (0x56, 0xB4, 0xE9), (0xE6, 0x9F, 0x00),
                   (0xF0, 0xE4, 0x42), (0x00, 0x72, 0xB2)]
FIELD_BLUE = (0x1F, 0x5F, 0xA8)
POTENTIAL_RED = (0xB3, 0x26, 0x1E)


# ---------------------------------------------------------------------------------------------
# A small result directory in the formats taviro writes.

def graded_grid(n_cells, n_uniform, d, h_fine):
    """Faces of the mirror-symmetric grid: n_uniform cells of h_fine at each end, then geometric."""
    half = n_cells // 2
    m = half - n_uniform
    length = (d - 2 * h_fine * n_uniform) * 0.5
    q = 2.1
    for _ in range(10000):
        q_new = (1 - (1 - q) * length / h_fine) ** (1.0 / m)
        if q_new == q:
            break
        q = q_new
    faces = [h_fine * i if i < n_uniform else
             n_uniform * h_fine + h_fine * (1 - q ** (i - n_uniform)) / (1 - q) for i in range(half + 1)]
    widths = [faces[j + 1] - faces[j] for j in range(half)]
    for j in range(1, half + 1):
        faces.append(faces[-1] + widths[half - j])
    nodes = [faces[0]] + [0.5 * (faces[j] + faces[j + 1]) for j in range(n_cells)] + [faces[-1]]
    return faces, nodes


def profile(x, d, k):
    """A bulk gradient with a Debye-type layer of a few nm at each boundary, per species k."""
    left, right = 100.0 / k, 10.0 * k
    layer = 3e-9
    bulk = left + (right - left) * x / d
    return bulk + (5.0 * k) * math.exp(-x / layer) - (2.0 * k) * math.exp(-(d - x) / layer)


def field(x, d):
    layer = 3e-9
    return -2.5e2 + 4e6 * math.exp(-x / layer) - 3e6 * math.exp(-(d - x) / layer)


def write_results(folder, species=3, snapshots=8, finished=True, equal_baths=False, d=1e-4, flat_field=False,
                  equal_species=False, input_text=None):
    """A result directory; flat_field: a field constant up to rounding (a bi-ionic steady state);
    equal_species: species 2 equals species 1 (cation and anion of a salt in the neutral bulk);
    input_text: a copy of the input file, case.inp, in the directory."""
    os.makedirs(folder, exist_ok=True)
    faces, nodes = graded_grid(60, 5, d, 1e-9)
    t_final = 25.0
    with open(os.path.join(folder, "00wynC.dat"), "w") as f:
        f.write("y01 y " + "".join("c%d " % k for k in range(1, species + 1)) + "zcSum tproc\n")
        for x in nodes:
            cs = [profile(x, d, 1 if equal_species and k == 2 else k) for k in range(1, species + 1)]
            zc = sum(c * (1 if k % 2 else -1) for k, c in enumerate(cs, 1))
            f.write("%e %e " % (x, x / nodes[-1]) + "".join("%e " % c for c in cs) + "%e %g\n" % (zc, t_final))
    with open(os.path.join(folder, "00wynJE.dat"), "w") as f:
        f.write("x01 x E mempot " + "".join("j_%d " % k for k in range(1, species + 1)) + "zjSum tproc\n")
        phi = 0.0
        for i, x in enumerate(faces):
            if i:
                phi += -0.5 * (faces[i] - faces[i - 1]) * (field(faces[i - 1], d) + field(x, d))
            js = [1e-5 * k for k in range(1, species + 1)]
            e = 43.62719 * (1 + 1e-13 * (-1) ** i) if flat_field else field(x, d)
            f.write("%e %e %.15e %e " % (x, x / faces[-1], e, phi) + "".join("%e " % j for j in js)
                    + "%e %g\n" % (0.0, t_final))
    with open(os.path.join(folder, "Et.dat"), "w") as f:
        f.write("tproc mempot tcalc E(0) \n")
        f.write("%g %g %d %g \n" % (0.0, 0.0, 0, 0.0))
        if finished:
            for i in range(40):
                t = 1e-6 * 10 ** (i * 7.4 / 39)
                f.write("%g %g %d %g \n" % (t, -0.0123 * (1 - math.exp(-t / 0.5)), i // 10, 4e6))
    if finished:
        with open(os.path.join(folder, "cdfi.dat"), "w") as f:
            f.write("c1L=100.000000000000000;c1R=10.000000000000000;\nz1=1;\npot=-0.012300000000000;\n")
            f.write("d=0.000100000000000;\ntvss={{0.0,0.0}};\n \n")
            f.write(" HenPot=%s;\n" % ("-nan" if equal_baths else "-0.0118"))
    if input_text is not None:
        with open(os.path.join(folder, "case.inp"), "w") as f:
            f.write(input_text)
    ts = 1.0
    for i in range(snapshots):
        t = 0.0 if i == 0 else 1e-5 * 10 ** (i * 6.4 / max(1, snapshots - 1))
        if i == snapshots - 1:
            t = t_final / ts
        with open(os.path.join(folder, "wyn%1.2e.dat" % t), "w") as f:
            phi = 0.0
            for j, x in enumerate(faces):
                share = min(1.0, t / 5.0)
                cs = [share * profile(x, d, k) + (1 - share) * (100.0 / k if x < d / 2 else 10.0 * k)
                      for k in range(1, species + 1)]
                e = share * field(x, d)
                if j:
                    phi += -0.5 * (faces[j] - faces[j - 1]) * e * 2
                f.write("%le " % x + "".join("%e " % c for c in cs) + "%e %e \n" % (e, phi))


# ---------------------------------------------------------------------------------------------
# PNG decoding (8-bit RGB or RGBA, as the pngcairo terminal writes it).

def read_png(path):
    """Checks the signature, the chunk CRCs and the length of the pixel data; returns
    (width, height, bytes per pixel, inflated scanlines)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "%s: no PNG signature" % path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "%s: bad CRC in %s" % (path, kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    assert header, "%s: no IHDR" % path
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "%s: unexpected format %s" % (path, header)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    assert len(raw) == height * (width * bpp + 1), "%s: pixel data of the wrong length" % path
    return width, height, bpp, raw


def colour_histogram(width, height, bpp, raw):
    """Undoes the scanline filters and counts the pixels of each (r, g, b) colour."""
    stride = width * bpp
    histogram = collections.Counter()
    previous = bytes(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            line = bytearray((x + y) & 0xFF for x, y in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + previous[i]) // 2) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        histogram.update(zip(line[0::bpp], line[1::bpp], line[2::bpp]))
        previous = bytes(line)
    return histogram


def pixels_near(histogram, colour, tolerance=30):
    return sum(n for p, n in histogram.items() if sum(abs(p[i] - colour[i]) for i in range(3)) <= tolerance)


# ---------------------------------------------------------------------------------------------

def run_plot(args, env=None):
    return subprocess.run([PLOT] + args, capture_output=True, text=True, timeout=120, env=env)


def example(name):
    with open(os.path.join(SOURCE_DIR, "examples", name)) as f:
        return f.read()


# Runs the figures' script as usual, then prints the legend texts it drew with: every species name and
# every snapshot label, one per line.
PROBE = """load '%s'
do for [k=1:M] { print "name: ".species(k) }
if (has("snap")) { do for [i=1:words(snapfiles)] { print "label: ".snaplabel(i) } }
print "fieldfile: ".jefile
"""


def probe(folder, args):
    script = os.path.join(os.path.dirname(folder), "probe.gp")
    with open(script, "w") as f:
        f.write(PROBE % os.path.join(os.path.dirname(PLOT), "taviro-plot.gp"))
    result = run_plot(args + [folder], env=dict(os.environ, TAVIRO_PLOT_SCRIPT=script))
    lines = result.stderr.splitlines()
    probe.field_file = next((l[11:] for l in lines if l.startswith("fieldfile: ")), None)
    return (result, [l[6:] for l in lines if l.startswith("name: ")],
            [l[7:] for l in lines if l.startswith("label: ")])


class PlotTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="taviro-plot-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def check_figure(self, path, size, colours, context):
        """The figure exists, is a sound PNG of the expected size and, when colours are named, is
        not blank and shows a good length of each of those curve colours."""
        self.assertTrue(os.path.isfile(path), "%s: %s missing" % (context, path))
        width, height, bpp, raw = read_png(path)
        self.assertEqual((width, height), size, "%s: %s" % (context, path))
        if colours is None:
            return
        histogram = colour_histogram(width, height, bpp, raw)
        background, count = histogram.most_common(1)[0]
        drawn = width * height - count
        self.assertGreater(drawn, 0.01 * width * height, "%s: %s is nearly blank (%d pixels drawn)"
                           % (context, path, drawn))
        for colour in colours:
            # A curve across the plot leaves hundreds of pixels; a key sample alone about 80.
            near = pixels_near(histogram, colour)
            self.assertGreater(near, 200, "%s: %s shows little of colour #%02x%02x%02x (%d pixels)"
                               % ((context, path) + colour + (near,)))

    def test_result_directories(self):
        three = DEFAULT_COLOURS[:3]
        # Every figure of a finished run with snapshots, and the colours that must show in it (the
        # snapshot figure: the last time drawn, on top of the others). None: size and format only.
        full = {
            "concentrations.png": ((960, 640), three),
            "field-potential.png": ((960, 640), [FIELD_BLUE, POTENTIAL_RED]),
            "boundary-left.png": ((960, 640), three + [FIELD_BLUE]),
            "boundary-right.png": ((960, 640), three + [FIELD_BLUE]),
            "mempot.png": ((960, 640), [FIELD_BLUE, POTENTIAL_RED]),
            "snapshots.png": ((1200, 720), DEFAULT_COLOURS[5:6]),
        }
        unchecked = {name: (size, None) for name, (size, _) in full.items()}
        without = lambda figures, *names: {k: v for k, v in figures.items() if k not in names}
        # name, how the directory is written, options, figures expected, figures that must not appear
        cases = [
            ("finished run with snapshots", dict(), [], full, ["zoom.png"]),
            ("with boundary zoom", dict(snapshots=0), ["--zoom", "2e-8"],
             without(unchecked, "snapshots.png") | {"zoom.png": ((1200, 800), three + [FIELD_BLUE])},
             ["snapshots.png"]),
            ("no snapshot files", dict(snapshots=0), [], without(unchecked, "snapshots.png"),
             ["snapshots.png", "zoom.png"]),
            ("equal baths: Henderson is not a number", dict(equal_baths=True, snapshots=0), [],
             without(unchecked, "snapshots.png") | {"mempot.png": ((960, 640), [FIELD_BLUE])}, []),
            ("run still at t = 0", dict(finished=False, snapshots=1), [],
             without(unchecked, "mempot.png") | {"snapshots.png": ((1200, 720), DEFAULT_COLOURS[:1])},
             ["mempot.png"]),
            ("thin membrane drawn in nm", dict(d=2e-7, snapshots=0), [],
             without(unchecked, "snapshots.png") | {"concentrations.png": ((960, 640), three)}, []),
            # A bi-ionic steady state: the field is one value up to rounding; drawn as a line, no warning.
            ("field constant up to rounding", dict(flat_field=True, snapshots=0), [],
             without(unchecked, "snapshots.png") | {"field-potential.png": ((960, 640), [FIELD_BLUE, POTENTIAL_RED])},
             []),
            # Cation and anion of a salt coincide in the bulk: both curves show.
            ("two equal species", dict(equal_species=True, snapshots=0), [],
             without(unchecked, "snapshots.png") | {"concentrations.png": ((960, 640), three),
                                                   "boundary-left.png": ((960, 640), three + [FIELD_BLUE])}, []),
            ("two species", dict(species=2, snapshots=3), [],
             unchecked | {"snapshots.png": ((1200, 720), DEFAULT_COLOURS[2:3]),
                          "boundary-left.png": ((960, 640), DEFAULT_COLOURS[:2] + [FIELD_BLUE])}, []),
        ]
        for name, layout, options, expected, absent in cases:
            with self.subTest(name):
                folder = os.path.join(self.tmp, name.replace(" ", "_").replace(":", ""))
                write_results(folder, **layout)
                result = run_plot(options + [folder])
                self.assertEqual(result.returncode, 0, "%s: %s" % (name, result.stderr))
                self.assertNotIn("warning", result.stderr.lower(), name)
                for png, (size, colours) in expected.items():
                    self.check_figure(os.path.join(folder, png), size, colours, name)
                for png in absent:
                    self.assertFalse(os.path.exists(os.path.join(folder, png)), "%s: unexpected %s" % (name, png))
                # The wrapper names every figure it wrote, one per line.
                self.assertEqual(sorted(os.path.basename(p) for p in result.stdout.split()), sorted(expected), name)

    def test_legend_texts(self):
        # The species by the headings of their input blocks: from the input copy in the result
        # directory, from --input, else "species k"; a heading that cannot be one keeps "species k".
        odd = example("biionic.inp").replace("Na+\n", "Na'\n", 1).replace("K+\n", "   \n", 1)
        odd_file = os.path.join(self.tmp, "odd.inp")
        with open(odd_file, "w") as f:
            f.write(odd)
        # Quotes anywhere in a heading, a leading one included (it once ended gnuplot's string).
        quoted = example("biionic.inp").replace("Na+\n", "'Na+\n", 1).replace("Cl-\n", "C\"l'\n", 1)
        quoted_file = os.path.join(self.tmp, "quoted.inp")
        with open(quoted_file, "w") as f:
            f.write(quoted)
        cases = [
            ("input copy in the result directory", dict(input_text=example("biionic.inp")), [],
             ["Na+", "K+", "Cl-"]),
            ("input given", dict(), ["--input", odd_file], ["Na'", "species 2", "Cl-"]),
            ("given input before the copy", dict(input_text=example("biionic.inp")), ["-i", odd_file],
             ["Na'", "species 2", "Cl-"]),
            ("quotes in the headings", dict(), ["--input", quoted_file], ["'Na+", "K+", "C\"l'"]),
            ("no input", dict(), [], ["species 1", "species 2", "species 3"]),
            ("blank lines before the first block", dict(species=2, input_text=example("bir2.inp")), [],
             ["Na+", "Cl-"]),
            ("more species than the input's blocks", dict(input_text=example("bir2.inp")), [],
             ["Na+", "Cl-", "species 3"]),
        ]
        for name, layout, options, names in cases:
            with self.subTest(name):
                folder = os.path.join(self.tmp, name.replace(" ", "_").replace("'", ""), "res.taviro")
                write_results(folder, **layout)
                result, drawn, labels = probe(folder, options)
                self.assertEqual(result.returncode, 0, "%s: %s" % (name, result.stderr))
                self.assertEqual(drawn, names, name)
                # Snapshot labels: one format, three digits and a power of ten.
                self.assertEqual(len(labels), 6, name)
                for label in labels:
                    self.assertRegex(label, r"^t = (0|[1-9]\.\d\d×10\^\{-?\d+\}) s$", name)

    def test_precise_field_and_snapshot_times(self):
        # A field constant to 1e-5 (a bi-ionic steady state): 00wynJE.dat holds it with 7 digits, a
        # staircase; cdfi.dat with 15 decimals in units of RT/F. The figures draw the precise copy when
        # both are of one run, the file itself otherwise.
        rt_f = 8.314462618 * 298.15 / 96485.33212
        folder = os.path.join(self.tmp, "precise")
        write_results(folder, snapshots=0)
        faces, _ = graded_grid(60, 5, 1e-4, 1e-9)
        fields = [43.6272 + 4e-4 * math.sin(x / 1e-4 * 6.28) for x in faces]
        potentials = [-x * 43.6272 for x in faces]
        with open(os.path.join(folder, "00wynJE.dat")) as f:
            rows = f.read().splitlines()
        with open(os.path.join(folder, "00wynJE.dat"), "w") as f:
            f.write(rows[0] + "\n")
            for row, e, p in zip(rows[1:], fields, potentials):
                w = row.split()
                w[2], w[3] = "%e" % e, "%e" % p
                f.write(" ".join(w) + "\n")
        pairs = lambda values: ",".join("{%.15f,%.15f}" % (x, v / rt_f) for x, v in zip(faces, values))
        cdfi = os.path.join(folder, "cdfi.dat")
        with open(cdfi, "w") as f:
            f.write("pot=-0.0043;\ntvss={%s};\ntefss={%s};\n HenPot=-0.0118;\n" % (pairs(potentials), pairs(fields)))
        result, _, _ = probe(folder, [])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotEqual(probe.field_file, os.path.join(folder, "00wynJE.dat"))
        # (the copy is removed with the run; its values were checked against the 7-digit file there)
        with open(cdfi, "w") as f:
            f.write("tvss={%s};\ntefss={%s};\n" % (pairs(potentials[:-1]), pairs(fields[:-1])))
        result, _, _ = probe(folder, [])
        self.assertEqual(probe.field_file, os.path.join(folder, "00wynJE.dat"), "another grid: the file itself")
        with open(cdfi, "w") as f:
            f.write("tvss={%s};\ntefss={%s};\n" % (pairs([2 * p for p in potentials]), pairs(fields)))
        result, _, _ = probe(folder, [])
        self.assertEqual(probe.field_file, os.path.join(folder, "00wynJE.dat"), "another profile: the file itself")

        # Snapshots where the profiles change: 30 files, the profiles settled after the 8th; the
        # figure draws the first and the last and four of the first eight, not times spread in log
        # time over 30 files.
        folder = os.path.join(self.tmp, "snapshots", "res.taviro")
        write_results(folder, snapshots=30)
        files = sorted(((float(n[3:-4]), n) for n in os.listdir(folder) if n.startswith("wyn")))
        for t, name in files[8:]:
            shutil.copy(os.path.join(folder, files[7][1]), os.path.join(folder, name))
        result, _, labels = probe(folder, [])
        self.assertEqual(result.returncode, 0, result.stderr)
        times = [float(l[4:].split(" s")[0].replace("×10^{", "e").replace("}", "")) if "×" in l else 0.0
                 for l in labels]
        early = sum(1 for t in times if t <= files[7][0] * 1.01)
        self.assertEqual(len(times), 6, labels)
        self.assertEqual(early, 5, labels)

    def test_output_directory_option(self):
        results, figures = os.path.join(self.tmp, "res.taviro"), os.path.join(self.tmp, "figures", "new")
        write_results(results, snapshots=0)
        result = run_plot(["-o", figures, results])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(figures, "mempot.png")))
        self.assertEqual([f for f in os.listdir(results) if f.endswith(".png")], [])

    def test_default_directory_is_res_taviro(self):
        write_results(os.path.join(self.tmp, "res.taviro"), snapshots=0)
        result = subprocess.run([PLOT], cwd=self.tmp, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "res.taviro", "concentrations.png")))

    def test_installed_layout(self):
        # Installed, the wrapper lives in bin/ and its gnuplot script in share/taviro/.
        prefix = os.path.join(self.tmp, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "share", "taviro"))
        shutil.copy(PLOT, os.path.join(prefix, "bin", "taviro-plot"))
        shutil.copy(os.path.join(os.path.dirname(PLOT), "taviro-plot.gp"), os.path.join(prefix, "share", "taviro"))
        write_results(os.path.join(self.tmp, "res.taviro"), snapshots=0)
        result = subprocess.run([os.path.join(prefix, "bin", "taviro-plot"), os.path.join(self.tmp, "res.taviro")],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.split()), 5, result.stdout)

    def test_figures_of_a_real_run(self):
        if not (TAVIRO and os.access(TAVIRO, os.X_OK)):
            self.skipTest("no taviro executable given")
        # The program's own files, with snapshots: the formats the wrapper reads are the ones written.
        with open(os.path.join(SOURCE_DIR, "examples", "small.inp")) as f:
            lines = f.read().split("\n")
        lines[4] = "1"  # line 5: one snapshot file per step
        with open(os.path.join(self.tmp, "case.inp"), "w") as f:
            f.write("\n".join(lines))
        run = subprocess.run([TAVIRO], input="case.inp\n", cwd=self.tmp, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr)
        result = run_plot(["--input", os.path.join(self.tmp, "case.inp"), os.path.join(self.tmp, "res.taviro")])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        folder = os.path.join(self.tmp, "res.taviro")
        # K⁺ and Cl⁻ are equal in the electroneutral bulk: the thinner dashed Cl⁻ on the wider K⁺, both show.
        self.check_figure(os.path.join(folder, "concentrations.png"), (960, 640), DEFAULT_COLOURS[:2], "real run")
        self.check_figure(os.path.join(folder, "mempot.png"), (960, 640), [FIELD_BLUE, POTENTIAL_RED], "real run")
        for png in ("field-potential.png", "boundary-left.png", "boundary-right.png"):
            self.check_figure(os.path.join(folder, png), (960, 640), None, "real run")
        self.check_figure(os.path.join(folder, "snapshots.png"), (1200, 720), None, "real run")
        # The build tree has the plot command beside the program, the same as the source's.
        for tool in ("taviro-plot", "taviro-plot-sweep", "taviro-plot.gp"):
            beside = os.path.join(os.path.dirname(TAVIRO), tool)
            self.assertTrue(os.access(beside, os.R_OK), beside)
            with open(beside, "rb") as copy, open(os.path.join(SOURCE_DIR, "tools", tool), "rb") as source:
                self.assertEqual(copy.read(), source.read(), tool)

    def test_clamp_and_impedance_figures_of_real_runs(self):
        if not (TAVIRO and os.access(TAVIRO, os.X_OK)):
            self.skipTest("no taviro executable given")
        # A current clamp's experiment.csv, and the impedance spectrum of the symmetric layer: the
        # figures of the program's own files, beside the ones every run gets.
        cases = [
            ("current clamp", "current-clamp.inp", ["--current", "150"], {"experiment.png": (960, 640)}),
            ("impedance", "impedance.inp", ["--jacobian", "band", "--impedance", "1e-2:1e12:31"],
             {"nyquist.png": (960, 640), "bode.png": (960, 640)}),
        ]
        for name, case, options, expected in cases:
            with self.subTest(name):
                out = os.path.join(self.tmp, name.replace(" ", "_"))
                run = subprocess.run([TAVIRO, "-q", "-o", out] + options + [os.path.join(SOURCE_DIR, "examples", case)],
                                     cwd=self.tmp, capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr)
                result = run_plot([out])
                self.assertEqual(result.returncode, 0, result.stderr)
                written = [os.path.basename(p) for p in result.stdout.split()]
                for png, size in expected.items():
                    self.assertIn(png, written, name)
                    self.check_figure(os.path.join(out, png), size, [FIELD_BLUE], name)

    def test_refusals(self):
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        # name, arguments, exit code, words of the message
        cases = [
            ("missing result directory", [os.path.join(self.tmp, "nowhere")], 1, "no result directory"),
            ("directory without results", [empty], 1, "nothing to draw"),
            ("unknown option", ["--colour", empty], 1, "unknown option"),
            ("zoom without a length", [empty, "--zoom"], 1, "needs a length"),
            ("zoom of zero", ["--zoom", "0", empty], 1, "positive length"),
            ("snapshot count not a number", ["-n", "many", empty], 1, "positive whole number"),
        ]
        for name, args, code, words in cases:
            with self.subTest(name):
                result = run_plot(args)
                self.assertEqual(result.returncode, code, "%s: %s" % (name, result.stderr))
                self.assertIn(words, result.stderr, name)


def write_sweep(folder, axes, units, cases):
    """A sweep's summary.json: cases as (values, status, result, in this run)."""
    os.makedirs(folder, exist_ok=True)
    swept = [name for axis in axes for name in axis]
    entries = [{"id": "case%d" % i, "values": values, "status": status, "exit_code": 0, "in_this_run": this_run,
                "result": result} for i, (values, status, result, this_run) in enumerate(cases)]
    with open(os.path.join(folder, "summary.json"), "w") as f:
        json.dump({"base": "b.inp", "swept": swept, "axes": axes, "units": units, "cases": entries}, f)


def sweep_script(folder, args):
    """Runs taviro-plot --sweep and returns the result and the gnuplot script it drew with."""
    script = folder + ".gp"
    result = run_plot(["--sweep", folder] + args, env=dict(os.environ, TAVIRO_PLOT_KEEP_SCRIPT=script))
    if not os.path.exists(script):
        return result, ""
    with open(script, encoding="utf-8") as f:
        return result, f.read()


class SweepPlotTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="taviro-plot-sweep-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_axes_series_and_units(self):
        units = {"cRight[Na+]": "mol/m3", "cRight[Cl-]": "mol/m3", "temperature": "K", "voltage": "V",
                 "membranePotential": "V", "currentDensity": "A/m2", "d": "m"}
        potential = lambda c, t: {"membranePotential": -0.01 * math.log10(c) * t / 300, "HenPot": -0.011}
        # A case table that sets cRight[Na+] and cRight[Cl-] alike: one axis, not a grouping key.
        table = [({"cRight[Na+]": str(c), "cRight[Cl-]": str(c), "temperature": t, "d": "1e-4"}, "ok",
                  potential(c, float(t)), True) for c in (1, 10, 100) for t in ("288.15", "310.15")]
        table.append(({"cRight[Na+]": "1000", "cRight[Cl-]": "1000", "temperature": "288.15", "d": "1e-4"},
                      "failed", {}, True))
        table.append(({"cRight[Na+]": "5", "cRight[Cl-]": "7", "temperature": "400", "d": "1e-4"}, "ok",
                      potential(5, 400), False))
        many = [({"temperature": str(280 + t), "d": d}, "ok", potential(float(d) * 1e5, 280 + t), True)
                for t in range(12) for d in ("1e-5", "1e-4", "1e-3")]
        iv = [({"voltage": "%g" % v}, "ok", {"currentDensity": 2.5 * v, "membranePotential": v}, True)
              for v in (-0.1, -0.05, 0, 0.05, 0.1)]
        # name, axes, cases, options, figure, lines the script must hold, texts it must not hold, legend entries
        cases = [
            ("linked columns of a table", [["cRight[Na+]"], ["cRight[Cl-]"], ["temperature"], ["d"]], table, [],
             "sweep-potential.png",
             ["set xlabel 'cRight[Na+] = cRight[Cl-] / (mol m⁻³)' noenhanced",
              "set ylabel 'membrane potential / mV' noenhanced", "set logscale x"],
             ["set cbrange"],
             ["temperature = 288.15 K", "temperature = 310.15 K", "Henderson (dashed)"]),
            ("by and x named", [["temperature"], ["cRight[Na+]", "cRight[Cl-]"], ["d"]], table,
             ["--x", "temperature", "--by", "cRight[Cl-]"], "sweep-potential.png",
             ["set xlabel 'temperature / K' noenhanced"], ["set logscale x"],
             ["cRight[Na+] = 1 mol m⁻³", "cRight[Na+] = 10 mol m⁻³", "cRight[Na+] = 100 mol m⁻³",
              "Henderson (dashed)"]),
            ("more series than a legend holds", [["temperature"], ["d"]], many, ["--x", "d"], "sweep-potential.png",
             ["set cbrange [280.0:291.0]", "set cblabel 'temperature / K' noenhanced"], [],
             ["TAVIRO", "Henderson (dashed)"]),
            ("current against voltage", [["voltage"]], iv, [], "sweep-currentDensity.png",
             ["set xlabel 'voltage / mV' noenhanced", "set ylabel 'current density / (A m⁻²)' noenhanced"],
             ["Henderson"], ["TAVIRO"]),
            ("another result", [["voltage"]], iv, ["--y", "membranePotential"], "sweep-potential.png",
             ["set ylabel 'membrane potential / mV' noenhanced"], [], ["TAVIRO"]),
        ]
        for name, axes, rows, options, figure, lines, absent, legend in cases:
            with self.subTest(name):
                folder = os.path.join(self.tmp, name.replace(" ", "_"))
                write_sweep(folder, axes, units, rows)
                result, script = sweep_script(folder, options)
                self.assertEqual(result.returncode, 0, "%s: %s" % (name, result.stderr))
                self.assertEqual(result.stdout.split(), [os.path.join(folder, figure)], name)
                self.check_png(os.path.join(folder, figure))
                for line in lines:
                    self.assertIn(line, script.splitlines(), name)
                for text in absent:
                    self.assertNotIn(text, script, name)
                titles = re.findall(r" title '([^']*)'", script)
                self.assertEqual(titles, legend, name)
                self.assertLessEqual(len(titles), 8, name)
        # The failed case is counted in the title, the case of an earlier run left out.
        result, script = sweep_script(os.path.join(self.tmp, "linked_columns_of_a_table"), [])
        self.assertIn("(1 case without a result left out)", script)
        self.assertNotIn("400", script.split("plot")[0].split("EOD")[-1])

    def check_png(self, path):
        width, height, _, _ = read_png(path)
        self.assertEqual((width, height), (960, 640), path)

    def test_refusals(self):
        folder = os.path.join(self.tmp, "sw")
        write_sweep(folder, [["voltage"]], {}, [({"voltage": "0"}, "ok", {"currentDensity": 0.0}, True),
                                                ({"voltage": "1"}, "ok", {"currentDensity": 1.0}, True)])
        cases = [
            ("unknown x", ["--x", "current"], "--x current: not a swept value"),
            ("by as x", ["--by", "voltage"], "--by voltage: the same value as --x"),
            ("result missing", ["--y", "HenPot"], "no case of"),
            ("no sweep", ["--x"], "expected one argument"),
        ]
        for name, args, words in cases:
            with self.subTest(name):
                result, _ = sweep_script(folder, args)
                self.assertEqual(result.returncode, 1, "%s: %s" % (name, result.stderr))
                self.assertIn(words, result.stderr, name)
        result = run_plot(["--sweep", self.tmp])
        self.assertEqual(result.returncode, 1)
        self.assertIn("no %s/summary.json" % self.tmp, result.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_plot.py PATH/TO/taviro-plot")
    PLOT = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        TAVIRO = os.path.abspath(sys.argv.pop(1))
    if shutil.which("gnuplot") is None:
        print("gnuplot is not installed: the plot tests are skipped (Debian: apt-get install gnuplot-nox)")
        sys.exit(77)
    unittest.main(verbosity=2)
