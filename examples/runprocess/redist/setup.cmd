@echo off
rem Sets up the Hello runtime. The service runs this with the command line
rem given in the install script.
echo Hello runtime set up from %2 > "%~2\setup.log"
