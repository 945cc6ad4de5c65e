#!/bin/sh
# Runs a compile ("$2" ...) once it holds one of as many slots (lock files
# in directory $1) as this build may use processors, so that `make -j`
# without a number runs no more compilers at once than there are processors:
# beyond that they only take the processors' caches from each other. The
# slot is held until the compiler and everything it starts have ended.
dir=$1
shift
if ! command -v flock >/dev/null 2>&1 || ! [ -d "$dir" ] || ! [ -w "$dir" ]; then
    exec "$@"
fi
slots=$(nproc 2>/dev/null)
case $slots in
    '' | *[!0-9]* | 0) slots=1 ;;
esac
slot=0
while [ "$slot" -lt "$slots" ]; do
    exec 9>"$dir/$slot"
    if flock -n 9; then
        exec "$@"
    fi
    slot=$((slot + 1))
done
# All taken: wait for one, picked by the process id so that the waiters
# spread over the slots.
exec 9>"$dir/$(($$ % slots))"
flock 9
exec "$@"
