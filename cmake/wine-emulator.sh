#!/bin/sh
# Runs a program of the Windows lane under wine: wine-emulator.sh <wine> <program> [args...].
# A listing of a program's tests has ended under wine with code 1 and no output, once in many
# runs, and one lost listing stops the whole run. So a listing is taken again (up to three times;
# only the last try's output is passed on): the listing has no fault of ours to hide.
# The tests themselves are never taken again.
wine=$1
shift
case " $* " in
  *" --gtest_list_tests "*)
    code=1
    for try in 1 2 3; do
      if out=$("$wine" "$@"); then
        printf '%s\n' "$out"
        exit 0
      else
        code=$?
      fi
      echo "wine-emulator: listing $1 ended with code $code (try $try of 3)" >&2
    done
    printf '%s\n' "$out"
    exit "$code"
    ;;
esac
exec "$wine" "$@"
