#!/usr/bin/env bash
# Compares the console, every result file, the summary and the statistics of two builds of TAVIRO,
# byte for byte, on every bundled example (the dialogue and the command line with each Jacobian mode),
# the value names of taviro-sweep, a small sweep, refused arguments and inputs, and the validation
# cases. Only what measures the wall clock is masked: the "calculations time" console line, the
# elapsed-seconds column of Et.dat, the elapsed seconds of the summaries and the timing columns of a
# sweep's tables.
#
#   scripts/compare-builds.sh OLD_BUILD NEW_BUILD [WORK_DIR]
#
# Prints one line per difference and exits 1 when there is any.
set -uo pipefail
old=$(realpath "$1"); new=$(realpath "$2")
work=${3:-$(mktemp -d /tmp/taviro-compare.XXXXXX)}
mkdir -p "$work"
here=$(cd "$(dirname "$0")/.." && pwd)

record() {  # out command...: the command's console in out, then its exit status
  local out=$1
  shift
  "$@" >"$out" 2>&1
  echo "exit $?" >>"$out"
}

dialogue() {  # folder answer: taviro in folder, the prompt answered on standard input
  (cd "$1" && echo "$2" | record console.txt "$taviro")
}

run_side() {  # side build
  local side=$1 build=$2 dir="$work/$1"
  local taviro="$build/driver/taviro" sweep="$build/driver/taviro-sweep"
  rm -rf "$dir"; mkdir -p "$dir"
  cp "$here"/examples/*.inp "$dir"/
  cd "$dir" || exit 2
  for inp in *.inp; do
    local c=${inp%.inp}
    # The dialogue: the prompt answered on standard input, results in ./res.taviro.
    mkdir -p "dlg-$c" && cp "$inp" "dlg-$c/" && dialogue "dlg-$c" "$inp"
    for jac in full band band-differences; do
      record "cl-$c-$jac.console" "$taviro" --jacobian "$jac" -o "cl-$c-$jac" --summary "cl-$c-$jac.json" \
        --csv "$inp"
    done
    record "names-$c.txt" "$sweep" --names "$inp"
  done
  record sweep.console "$sweep" small.inp --set 'd=1e-5,2e-5' --set 'temperature=288.15,310.15' -j 4 \
    --jacobian band -o sweep
  # Bad input: the first lines of the examples cut short, and an unknown option.
  head -c 300 bir2.inp >cut.inp
  mkdir -p dlg-cut && cp cut.inp dlg-cut/ && dialogue dlg-cut cut.inp
  record cl-cut.console "$taviro" -q -o cl-cut cut.inp
  record bogus.console "$taviro" --bogus bir2.inp
  # Errors before anything is computed, in the dialogue and on the command line (with its summary): a
  # missing file, a directory for a file, a file name too long, a result folder that is a file.
  local name
  for name in absent folder; do
    mkdir -p "dlg-$name/folder.inp" && dialogue "dlg-$name" "$name.inp"
  done
  mkdir -p dlg-long/folder.inp && dialogue dlg-long "$(printf '%0200d' 0)"
  mkdir -p folder.inp && : >not-a-folder
  for name in absent folder; do
    record "cl-$name.console" "$taviro" -o "cl-$name" --summary "cl-$name.json" "$name.inp"
  done
  record cl-not-a-folder.console "$taviro" -o not-a-folder --summary cl-not-a-folder.json small.inp
  record cl-cut-summary.console "$taviro" -o cl-cut-summary --summary cl-cut.json cut.inp
  record help.console "$taviro" --help
  record version.console "$taviro" --version
  # Arguments and inputs refused, and a sweep over a spreadsheet's CSV (a byte-order mark, quotes, CRLF).
  record jacobian-banded.console "$taviro" --jacobian banded small.inp
  record empty-output.console "$taviro" -q -o '' small.inp
  record empty-summary.console "$taviro" -q --summary '' small.inp
  head -c 70000 /dev/zero >zeros.inp  # bounded: an older reader would read /dev/zero itself without end
  record cl-zeros.console "$taviro" -q -o cl-zeros --summary cl-zeros.json zeros.inp
  printf '\357\273\277id,"temperature"\r\n"warm",310.15\r\n' >cases-bom.csv
  record sweep-bom.console "$sweep" small.inp --cases cases-bom.csv -o sweep-bom
  record sweep-typo.console "$sweep" small.inp --set 'temprature=300' -o sweep-typo
  record out-file.console "$taviro" -q -o small.inp --summary out-file.json small.inp
  # A charged bath (the warning after the echo) and values the reader refuses at different places.
  sed '31s/.*/cRight [mol\/m3]:: 2/; 28s/.*/z_K:: 1.5/' small.inp >charged.inp
  sed '21s/.*/-298/' small.inp >refused.inp
  sed '29s/.*/cLeft [mol\/m3]:: -10/' small.inp >negative.inp
  for f in charged refused negative; do
    mkdir -p "dlg-$f" && cp "$f.inp" "dlg-$f/" && dialogue "dlg-$f" "$f.inp"
    record "cl-$f.console" "$taviro" -q -o "cl-$f" --summary "cl-$f.json" "$f.inp"
    record "names-$f.txt" "$sweep" --names "$f.inp"
  done
  record sweep-refused.console "$sweep" small.inp --set 'temperature=288.15,-1' -o sweep-refused
  record sweep-absent.console "$sweep" absent.inp --set 'temperature=288.15' -o sweep-absent
  record sweep-folder.console "$sweep" folder.inp --set 'temperature=288.15' -o sweep-folder
  # The integrator's library examples and the Python module.
  for ex in "$build"/examples/library/taviro_example_*; do
    record "$(basename "$ex").console" "$ex"
  done
  if [ -d "$build/python/taviro" ]; then
    PYTHONPATH="$build/python" record python.console /usr/bin/python3 "$here/scripts/compare_python.py"
  fi
  record validation.console "$build/validation/taviro-validate" --taviro "$taviro" --work "$dir/validation" \
    --keep --jobs "$(nproc)"
}

mask() {  # file -> masked text on stdout
  case "$1" in
    */Et.dat) awk 'NR == 1 { print; next } { $3 = "T"; print }' "$1" ;;
    *.json) sed -E 's/"(elapsedSeconds|wall_seconds|started|finished)": [^,}]*/"\1": T/' "$1" ;;
    */timeseries.csv) awk -F, 'BEGIN { OFS = "," } NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /elapsed|tcalc/) m[i] = 1; print; next } { for (i in m) $i = "T"; print }' "$1" ;;
    # Split as CSV, keeping each field's bytes: the warnings column is quoted and holds commas.
    */summary.csv) python3 -c 'import re, sys
field = re.compile(r"(?:^|,)(\"(?:[^\"]|\"\")*\"|[^,]*)")
timed = None
for line in open(sys.argv[1], newline=""):
    end = line[len(line.rstrip("\r\n")):]
    fields = field.findall(line.rstrip("\r\n"))
    if timed is None:
        timed = {i for i, h in enumerate(fields) if "seconds" in h or "elapsed" in h}
    else:
        fields = ["T" if i in timed else v for i, v in enumerate(fields)]
    sys.stdout.write(",".join(fields) + end)' "$1" ;;
    */validation.console) sed -E 's/ +[0-9]+\.[0-9] +(pass|FAIL)/ T \1/; s@(Run folders: ).*/validation@\1W@' "$1" ;;
    *) sed -E 's/(calculations time \[s\]:).*/\1 T/; s/(elapsed|in) [0-9.e+-]+ ?s\b/\1 T s/g' "$1" ;;
  esac
}

run_side old "$old" &
run_side new "$new" &
wait
cd "$work" || exit 2
status=0
while IFS= read -r f; do
  if [ ! -e "new/$f" ]; then echo "only in old: $f"; status=1; continue; fi
  if ! cmp -s <(mask "old/$f") <(mask "new/$f"); then echo "differs: $f"; status=1; fi
done < <(cd old && find . -type f | sort)
while IFS= read -r f; do
  [ -e "old/$f" ] || { echo "only in new: $f"; status=1; }
done < <(cd new && find . -type f | sort)
n=$(cd old && find . -type f | wc -l)
[ $status -eq 0 ] && echo "identical: $n files (wall-clock figures masked) in $work"
exit $status
