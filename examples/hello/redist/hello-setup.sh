#!/bin/sh
# Sets up the Hello runtime on Linux. The service runs this with the command
# line of the install script: $1 is the install folder.
echo "Hello runtime set up in $1" > "$1/runtime-setup.log"
