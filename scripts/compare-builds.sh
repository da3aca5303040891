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

run_side() {  # side build
  local side=$1 build=$2 dir="$work/$1"
  rm -rf "$dir"; mkdir -p "$dir"
  cp "$here"/examples/*.inp "$dir"/
  cd "$dir" || exit 2
  for inp in *.inp; do
    local c=${inp%.inp}
    # The dialogue: the prompt answered on standard input, results in ./res.taviro.
    mkdir -p "dlg-$c" && cp "$inp" "dlg-$c/" &&
      (cd "dlg-$c" && echo "$inp" | "$build/driver/taviro" >console.txt 2>&1; echo "exit $?" >>console.txt)
    for jac in full band band-differences; do
      "$build/driver/taviro" --jacobian "$jac" -o "cl-$c-$jac" --summary "cl-$c-$jac.json" --csv "$inp" \
        >"cl-$c-$jac.console" 2>&1; echo "exit $?" >>"cl-$c-$jac.console"
    done
    "$build/driver/taviro-sweep" --names "$inp" >"names-$c.txt" 2>&1; echo "exit $?" >>"names-$c.txt"
  done
  "$build/driver/taviro-sweep" small.inp --set 'd=1e-5,2e-5' --set 'temperature=288.15,310.15' -j 4 \
    --jacobian band -o sweep >sweep.console 2>&1; echo "exit $?" >>sweep.console
  # Bad input: the first lines of the examples cut short, and an unknown option.
  head -c 300 bir2.inp >cut.inp
  (mkdir -p dlg-cut && cd dlg-cut && cp ../cut.inp . && echo cut.inp | "$build/driver/taviro" >console.txt 2>&1; echo "exit $?" >>console.txt)
  "$build/driver/taviro" -q -o cl-cut cut.inp >cl-cut.console 2>&1; echo "exit $?" >>cl-cut.console
  "$build/driver/taviro" --bogus bir2.inp >bogus.console 2>&1; echo "exit $?" >>bogus.console
  # Errors before anything is computed, in the dialogue and on the command line (with its summary): a
  # missing file, a directory for a file, a file name too long, a result folder that is a file.
  local name
  for name in absent folder long; do
    mkdir -p "dlg-$name" && (cd "dlg-$name" && mkdir -p folder.inp &&
      if [ "$name" = long ]; then printf '%0200d\n' 0; else echo "$name.inp"; fi |
      "$build/driver/taviro" >console.txt 2>&1; echo "exit $?" >>console.txt)
  done
  mkdir -p folder.inp && : >not-a-folder
  for name in absent folder; do
    "$build/driver/taviro" -o "cl-$name" --summary "cl-$name.json" "$name.inp" >"cl-$name.console" 2>&1
    echo "exit $?" >>"cl-$name.console"
  done
  "$build/driver/taviro" -o not-a-folder --summary cl-not-a-folder.json small.inp >cl-not-a-folder.console 2>&1
  echo "exit $?" >>cl-not-a-folder.console
  "$build/driver/taviro" -o cl-cut-summary --summary cl-cut.json cut.inp >cl-cut-summary.console 2>&1
  echo "exit $?" >>cl-cut-summary.console
  "$build/driver/taviro" --help >help.console 2>&1; echo "exit $?" >>help.console
  "$build/driver/taviro" --version >version.console 2>&1; echo "exit $?" >>version.console
  # Arguments and inputs refused, and a sweep over a spreadsheet's CSV (a byte-order mark, quotes, CRLF).
  "$build/driver/taviro" --jacobian banded small.inp >jacobian-banded.console 2>&1
  echo "exit $?" >>jacobian-banded.console
  "$build/driver/taviro" -q -o '' small.inp >empty-output.console 2>&1; echo "exit $?" >>empty-output.console
  "$build/driver/taviro" -q --summary '' small.inp >empty-summary.console 2>&1; echo "exit $?" >>empty-summary.console
  head -c 70000 /dev/zero >zeros.inp  # bounded: an older reader would read /dev/zero itself without end
  "$build/driver/taviro" -q -o cl-zeros --summary cl-zeros.json zeros.inp >cl-zeros.console 2>&1
  echo "exit $?" >>cl-zeros.console
  printf '\357\273\277id,"temperature"\r\n"warm",310.15\r\n' >cases-bom.csv
  "$build/driver/taviro-sweep" small.inp --cases cases-bom.csv -o sweep-bom >sweep-bom.console 2>&1
  echo "exit $?" >>sweep-bom.console
  "$build/driver/taviro-sweep" small.inp --set 'temprature=300' -o sweep-typo >sweep-typo.console 2>&1
  echo "exit $?" >>sweep-typo.console
  "$build/driver/taviro" -q -o small.inp --summary out-file.json small.inp >out-file.console 2>&1
  echo "exit $?" >>out-file.console
  # A charged bath (the warning after the echo) and values the reader refuses at different places.
  sed '31s/.*/cRight [mol\/m3]:: 2/; 28s/.*/z_K:: 1.5/' small.inp >charged.inp
  sed '21s/.*/-298/' small.inp >refused.inp
  sed '29s/.*/cLeft [mol\/m3]:: -10/' small.inp >negative.inp
  for f in charged refused negative; do
    (mkdir -p "dlg-$f" && cd "dlg-$f" && cp "../$f.inp" . && echo "$f.inp" | "$build/driver/taviro" >console.txt 2>&1; echo "exit $?" >>console.txt)
    "$build/driver/taviro" -q -o "cl-$f" --summary "cl-$f.json" "$f.inp" >"cl-$f.console" 2>&1; echo "exit $?" >>"cl-$f.console"
    "$build/driver/taviro-sweep" --names "$f.inp" >"names-$f.txt" 2>&1; echo "exit $?" >>"names-$f.txt"
  done
  "$build/driver/taviro-sweep" small.inp --set 'temperature=288.15,-1' -o sweep-refused >sweep-refused.console 2>&1
  echo "exit $?" >>sweep-refused.console
  "$build/driver/taviro-sweep" absent.inp --set 'temperature=288.15' -o sweep-absent >sweep-absent.console 2>&1
  echo "exit $?" >>sweep-absent.console
  "$build/driver/taviro-sweep" folder.inp --set 'temperature=288.15' -o sweep-folder >sweep-folder.console 2>&1
  echo "exit $?" >>sweep-folder.console
  # The integrator's library examples and the Python module.
  for ex in "$build"/examples/library/taviro_example_*; do
    "$ex" >"$(basename "$ex").console" 2>&1; echo "exit $?" >>"$(basename "$ex").console"
  done
  if [ -d "$build/python/taviro" ]; then
    PYTHONPATH="$build/python" /usr/bin/python3 "$here/scripts/compare_python.py" >python.console 2>&1
    echo "exit $?" >>python.console
  fi
  "$build/validation/taviro-validate" --taviro "$build/driver/taviro" --work "$dir/validation" --keep \
    --jobs "$(nproc)" >validation.console 2>&1; echo "exit $?" >>validation.console
}

mask() {  # file -> masked text on stdout
  case "$1" in
    */Et.dat) awk 'NR == 1 { print; next } { $3 = "T"; print }' "$1" ;;
    *.json) sed -E 's/"(elapsedSeconds|wall_seconds|started|finished)": [^,}]*/"\1": T/' "$1" ;;
    */timeseries.csv) awk -F, 'BEGIN { OFS = "," } NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /elapsed|tcalc/) m[i] = 1; print; next } { for (i in m) $i = "T"; print }' "$1" ;;
    */summary.csv) awk -F, 'BEGIN { OFS = "," } NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /seconds|elapsed/) m[i] = 1; print; next } { for (i in m) $i = "T"; print }' "$1" ;;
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
