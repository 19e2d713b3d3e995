@echo off
rem Runs when Hello is uninstalled; leaves a note in the install folder that it ran.
echo Hello uninstalled from %~dp0.. > "%~dp0..\hello-uninstalled.log"
