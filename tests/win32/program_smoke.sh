#!/usr/bin/env bash
# The Windows program itself starts under wine and chooses its mode.
set -u
exe=${ZZ_PROGRAM:?}
wine=/usr/lib/wine/wine64
fail=0
err=$("$wine" "$exe" --full-self-test --watchdog 2>&1 >/dev/null)
case "$err" in
  *Watchdog*) echo "program under wine: watchdog mode chosen" ;;
  *) echo "program under wine: unexpected output: $err"; fail=1 ;;
esac
out=$(WEBVIEW2_BROWSER_EXECUTABLE_FOLDER='C:\evil' "$wine" "$exe" --watchdog 2>&1)
case "$out" in
  *Watchdog*) ;;
  *) echo "program under wine with a WEBVIEW2_ variable: $out"; fail=1 ;;
esac
exit $fail
