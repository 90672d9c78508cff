#!/bin/bash
# Our stand-in for the console's switch-name script, for the wrapper's tests.
# It appends to "<its path>.record":
#   ruid <real uid> euid <effective uid>
#   args <its arguments>
#   fd1 <what its standard output is>
#   pid <its process id>
#   env-begin / the environment it was started with, one entry a line / env-end
# A file "<its path>.sleep" holding a number makes it sleep that long (as
# itself, so killing its pid ends the sleep); "<its path>.exit" holding a
# number is its exit code. Its environment is the wrapper's fixed one, so its
# controls are files beside it.
rec="$0.record"
fd1=$(readlink /proc/$$/fd/1)
{
  echo "ruid $(id -ru) euid $(id -u)"
  echo "args $*"
  echo "fd1 $fd1"
  echo "pid $$"
  echo "env-begin"
  tr '\0' '\n' < /proc/$$/environ
  echo "env-end"
} >> "$rec"
code=0
[ -f "$0.exit" ] && code=$(cat "$0.exit")
if [ -f "$0.sleep" ]; then
  exec sleep "$(cat "$0.sleep")"
fi
exit "$code"
