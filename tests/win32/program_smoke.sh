#!/usr/bin/env bash
# The Windows program itself starts under wine and chooses its mode.
set -u
exe=${ZZ_PROGRAM:?}
wine=/usr/lib/wine/wine64
fail=0
# Windows 10 or later, as the image's header tells the loader.
header=$(x86_64-w64-mingw32-objdump -p "$exe" | tr -d '\r')
if printf '%s\n' "$header" | grep -qP '^MajorOSystemVersion\t10$' &&
  printf '%s\n' "$header" | grep -qP '^MajorSubsystemVersion\t10$'; then
  echo "program: needs Windows 10 or later"
else
  echo "program: its header does not ask for Windows 10: $(printf '%s\n' "$header" | grep -P 'Major(OSystem|Subsystem)Version')"; fail=1
fi
# A desktop program: Windows opens no console window for it.
if printf '%s\n' "$header" | grep -qP '^Subsystem\t+00000002\t\(Windows GUI\)$'; then
  echo "program: a GUI program, no console window"
else
  echo "program: its subsystem is not GUI: $(printf '%s\n' "$header" | grep -P '^Subsystem')"; fail=1
fi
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
# The watchdog mode wins over --list-commands too.
out=$("$wine" "$exe" --list-commands --watchdog 2>&1)
if [ -n "$out" ]; then echo "program under wine: --list-commands --watchdog printed: $out"; fail=1; fi
out=$("$wine" "$exe" --list-commands 2>&1 | tr -d '\r')
if printf '%s\n' "$out" | grep -qP '^get_watchdog_status\tui$' && printf '%s\n' "$out" | grep -qP '^verify_watchdog_heartbeat\tui$'; then
  echo "program under wine: command table listed"
else
  echo "program under wine: --list-commands gave: $out"; fail=1
fi
# The desktop mode without a window prints the page's address and serves it, with
# its data folder under a user folder that is not ASCII. Wine sets LOCALAPPDATA
# itself, so the program is started from cmd with the variable set there.
user="Jürgen_Дмитрий"
local_dir="${WINEPREFIX:-$HOME/.wine}/drive_c/users/$user/AppData/Local"
rm -rf "${local_dir%/AppData/Local}"
mkdir -p "$local_dir"
win_exe=$("$wine" winepath -w "$exe" 2>/dev/null | tr -d '\r')
out_file=$(mktemp)
"$wine" cmd /c "set LOCALAPPDATA=C:\\users\\$user\\AppData\\Local&& $win_exe --no-window" >"$out_file" 2>&1 &
pid=$!
url=""
for _ in $(seq 1 100); do
  url=$(grep -ao 'http://127\.0\.0\.1:[0-9]*/#token=[0-9a-f]*' "$out_file" | head -1)
  [ -n "$url" ] && break
  sleep 0.2
done
if [ -z "$url" ]; then
  echo "program under wine --no-window printed no address: $(cat "$out_file")"; fail=1
else
  port=${url#http://127.0.0.1:}; port=${port%%/*}
  reply=$( (exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nAccept-Encoding: br\r\nConnection: close\r\n\r\n' "$port" >&3 && head -c 12 <&3) 2>&1)
  case "$reply" in
    "HTTP/1.1 200") echo "program under wine: serves the page at $url" ;;
    *) echo "program under wine: page request answered: $reply"; fail=1 ;;
  esac
fi
if [ -d "$local_dir/ZizirurIzudur" ]; then
  echo "program under wine: data folder made under the user folder $user"
else
  echo "program under wine: no data folder in $local_dir: $(ls -a "$local_dir" 2>&1)"; fail=1
fi
# The elevated relaunch hands the single instance over: one program runs after it.
# Wine has no elevation prompt; its "runas" starts the program as it is, which is
# the hand-over this checks.
# Only this run's wine prefix counts: other prefixes on the machine may run the
# program at the same time.
desktops() {
  local p
  for p in $(ps -eo pid=,args= | grep -a 'ZizirurIzudur\.exe' | grep -av -e '--watchdog' -e 'cmd' -e 'grep' | awk '{print $1}'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p"
  done
}
if [ -n "$url" ]; then
  token=${url#*#token=}
  old_pids=$(desktops)
  reply=$( (exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'POST /ipc/relaunch_as_admin HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-ZZ-Token: %s\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}' "$port" "$token" >&3 && head -c 12 <&3) 2>&1)
  new_pids=""
  for _ in $(seq 1 50); do
    sleep 0.2
    new_pids=$(desktops)
    [ -n "$new_pids" ] && [ -z "$(comm -12 <(printf '%s\n' $old_pids | sort) <(printf '%s\n' $new_pids | sort))" ] && break
  done
  sleep 2
  new_pids=$(desktops)
  count=$(printf '%s\n' $new_pids | grep -c .)
  if [ "$reply" = "HTTP/1.1 200" ] && [ "$count" -eq 1 ] && [ -z "$(comm -12 <(printf '%s\n' $old_pids | sort) <(printf '%s\n' $new_pids | sort))" ]; then
    echo "program under wine: the relaunch left one running program"
  else
    echo "program under wine: relaunch answered '$reply'; desktop processes before: $old_pids, after: $new_pids"; fail=1
  fi
  for p in $new_pids; do kill "$p" 2>/dev/null; done
fi
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
rm -rf "${local_dir%/AppData/Local}"
rm -f "$out_file"
exit $fail
