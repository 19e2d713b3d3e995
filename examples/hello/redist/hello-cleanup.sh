#!/bin/sh
# Runs when Hello is uninstalled; leaves a note in the install folder that it ran.
echo "Hello uninstalled from $1" > "$1/hello-uninstalled.log"
