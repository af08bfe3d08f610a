#!/usr/bin/env bash
# Exits 0 without writing anything.
exit 0
