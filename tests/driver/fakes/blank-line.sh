#!/usr/bin/env bash
# Fails after an error line, a line of blanks and a last line.
echo "première" >&2
echo "   " >&2
echo "dernière" >&2
exit 1
