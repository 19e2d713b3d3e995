@echo off
rem Removes what setup.cmd left behind.
del "%~dp0..\setup.log"
