#!/usr/bin/env bash
# The Windows program itself starts under wine and chooses its mode.
set -u
exe=${ZZ_PROGRAM:?}
wine=/usr/lib/wine/wine64
fail=0
# The watchdog mode wins over the self-test; without its options it ends at once.
err=$("$wine" "$exe" --full-self-test --watchdog 2>&1 >/dev/null)
rc=$?
if [ $rc -eq 0 ] && [ -z "$err" ]; then
  echo "program under wine: watchdog mode chosen"
else
  echo "program under wine: --full-self-test --watchdog gave $rc: $err"; fail=1
fi
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER='C:\evil' "$wine" "$exe" --watchdog >/dev/null 2>&1
rc=$?
if [ $rc -ne 0 ]; then echo "program under wine with a WEBVIEW2_ variable: exit $rc"; fail=1; fi
out=$("$wine" "$exe" --list-commands 2>&1 | tr -d '\r')
if printf '%s\n' "$out" | grep -qP '^get_watchdog_status\tui$' && printf '%s\n' "$out" | grep -qP '^verify_watchdog_heartbeat\tui$'; then
  echo "program under wine: command table listed"
else
  echo "program under wine: --list-commands gave: $out"; fail=1
fi
exit $fail
