#!/bin/sh
# Sums up the test-bench runs whose output lies in LOGDIR (files <program>@<run>.log, first line
# "exit status N" or "crash SIGNAL", then the program's output): one line per program with its
# runs and how they ended, the suites and tests run, passed, failed and skipped, and for the GLES2
# programs the configurations served and not served. Usage: summary.sh LOGDIR
logdir="$1"
set -- "$logdir"/*@*.log
if [ ! -e "$1" ]; then
  echo "No test-bench program has run yet."
  exit 0
fi
awk '
function flush_program() {
  if (program == "") return
  line = sprintf("  %-26s %d run%s (%s)", program, runs, runs == 1 ? "" : "s", endings_text())
  if (summaries > 0) {
    line = line sprintf(": suites %d run, %d passed, %d failed; tests %d run, %d passed, %d failed, %d skipped",
                        suites, suites_passed, suites - suites_passed, tests, tests_passed, tests - tests_passed,
                        skipped)
  }
  if (configs_seen) {
    line = line sprintf("; configurations %d served, %d not served", served, not_served)
    if (partly > 0) line = line sprintf(", %d partly served", partly)
  }
  print line
  for (i = 1; i <= nreasons; i++) print "      not served (" reasons[i] "): " reason_items[reasons[i]]
  program = ""; runs = 0; summaries = 0; suites = 0; suites_passed = 0; tests = 0; tests_passed = 0
  skipped = 0; configs_seen = 0; served = 0; not_served = 0; partly = 0; nendings = 0; nreasons = 0
  delete ending_count; delete ending_name; delete reasons; delete reason_items
}
function endings_text(   i, text) {
  text = ""
  for (i = 1; i <= nendings; i++) {
    text = text (i > 1 ? ", " : "") (runs > 1 ? ending_count[ending_name[i]] " " : "") ending_name[i]
  }
  return text
}
FNR == 1 {
  name = FILENAME
  sub(/^.*\//, "", name)
  sub(/@.*$/, "", name)
  if (name != program) {
    flush_program()
    program = name
  }
  runs++
  if (!($0 in ending_count)) ending_name[++nendings] = $0
  ending_count[$0]++
  run = FILENAME
  sub(/^.*@/, "", run)
  sub(/\.log$/, "", run)
  next
}
/^All [0-9]+ tests passed$/ { tests += $2; tests_passed += $2; summaries++ }
/^[0-9]+ tests considered$/ { tests += $1; summaries++ }
/^[0-9]+ tests did not pass completely$/ { tests_passed -= $1 }
/^[0-9]+ tests considered$/ { tests_passed += $1 }
/^[0-9]+ tests skipped$/ { skipped += $1 }
/^All [0-9]+ suites passed$/ { suites += $2; suites_passed += $2 }
/^[0-9]+ suites considered$/ { suites += $1; suites_passed += $1 }
/^[0-9]+ suites did not pass completely$/ { suites_passed -= $1 }
/^Configurations: / {
  configs_seen = 1
  served += $2
  not_served += $4
  if ($7 != "") partly += $7
}
/^(Not served|Partly served): / {
  text = $0
  sub(/^[^:]*: /, "", text)
  item = text
  sub(/ - .*$/, "", item)
  reason = text
  sub(/^.* - /, "", reason)
  if (run ~ /_/) item = run
  if (/^Partly/) item = item " partly"
  if (!(reason in reason_items)) { reasons[++nreasons] = reason; reason_items[reason] = item }
  else reason_items[reason] = reason_items[reason] ", " item
}
END { flush_program() }
' "$@"
