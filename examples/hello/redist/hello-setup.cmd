@echo off
rem Sets up the Hello runtime on Windows. The service runs this through the
rem command interpreter; the install folder is the folder above this one.
echo Hello runtime set up in %~dp0.. > "%~dp0..\runtime-setup.log"
