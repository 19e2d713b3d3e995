#!/bin/sh
# Sets up the Hello runtime on Linux: setup.sh --quiet INSTALL_FOLDER.
echo "Hello runtime set up ($1)" > "$2/setup.log"
