@echo off
rem Sets up the Hello runtime on Windows; the install folder is the folder
rem above this one.
echo Hello runtime set up > "%~dp0..\setup.log"
