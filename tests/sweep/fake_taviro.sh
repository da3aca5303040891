#!/usr/bin/env bash
# A stand-in for taviro in the sweep's tests: takes the program's options and input file, notes each
# start in $FAKE_TAVIRO_LOG, shows the threads it was given (TAVIRO_TASK_THREADS), and by the
# temperature of the input (line 21) ends normally after a short run, crashes (300), hangs (301) or
# ends early (302). It writes a summary like the program's, or exits 0 with a summary that is missing
# (283), cut off (284), an array (285), holds NaN (286) or another exit code (287). Its summary records
# settling times that make the case settled (291), not settled (292) or never within 0.1 % (293), and
# warnings and a message that a spreadsheet would take for formulas (294).
for input; do :; done
temperature=$(sed -n 21p "$input")
[ -n "${FAKE_TAVIRO_LOG:-}" ] && echo "start $(basename "$PWD") $*" >>"$FAKE_TAVIRO_LOG"
echo "fake taviro $* (T = $temperature)"
echo "threads ${TAVIRO_TASK_THREADS:-unset}"
case "$temperature" in
  300) kill -SEGV $$ ;;
  301) sleep 1000 ;;
esac
sleep "${FAKE_TAVIRO_SECONDS:-0.05}"
code=0
[ "$temperature" = 302 ] && code=2
extra=""
case "$temperature" in
  291) extra=', "settling": {"withinOnePercent": 5, "withinTenthPercent": 10}' ;;
  292) extra=', "settling": {"withinOnePercent": 5, "withinTenthPercent": 80}' ;;
  293) extra=', "settling": {"withinOnePercent": null, "withinTenthPercent": null}' ;;
  294) extra=', "warnings": ["=HYPERLINK(\"x\")", "taviro: bir2.inp: warning: the left bath is not electroneutral"], "message": "-1+1 text"' ;;
esac
printf '{"HenPot": -0.01, "exitCode": %d, "input": "%s", "membranePotential": %s, "parameters": {"d": 1}, "statistics": {"accpt": 4, "step": 5}, "tEndReached": 100%s}\n' \
  "$code" "$input" "$temperature" "$extra" >summary.json
case "$temperature" in
  283) rm summary.json ;;
  284) head -c 40 summary.json >cut && mv cut summary.json ;;
  285) echo '[1, 2]' >summary.json ;;
  286) echo '{"exitCode": 0, "tEndReached": NaN, "membranePotential": 1, "HenPot": 1}' >summary.json ;;
  287) echo '{"exitCode": 2, "tEndReached": 1, "membranePotential": 1, "HenPot": 1}' >summary.json ;;
esac
[ -n "${FAKE_TAVIRO_LOG:-}" ] && echo "end $(basename "$PWD")" >>"$FAKE_TAVIRO_LOG"
exit $code
