#!/bin/sh
# Removes what setup.sh left behind: cleanup.sh INSTALL_FOLDER.
rm -f "$1/setup.log"
