#!/usr/bin/env bash
# Stands in for ffmpeg beside a copy of the command host: keeps each argument list it is given
# (NUL-separated, one file per run) so the benchmark replays exactly what the driver runs.
printf '%s\0' "$@" >"$(dirname "$0")/args.$$"
exit 0
