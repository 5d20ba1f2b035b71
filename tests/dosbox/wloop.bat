@echo off
rem The BBS taking in messages at moments the test chooses. The store is
rem the current folder of C:. For each GO.BAT that appears in D:\ (it sets
rem ID), WRITER.COM appends message ID to the store; then ID goes to
rem DONE.TXT (and to FAILED.TXT if the writer failed) and GO.BAT is
rem deleted, which tells the test that the message is in. STOP.TXT ends
rem the loop. DOSBox sees a file that the host creates only after a RESCAN
rem of its drive, and RESCAN reads the current drive.
:wait
d:
rescan > NUL
c:
if exist D:\STOP.TXT goto end
if exist D:\GO.BAT goto write
goto wait
:write
call D:\GO.BAT
D:\WRITER.COM %ID% >> D:\WRITER.TXT
if errorlevel 1 goto failed
goto done
:failed
echo %ID%>> D:\FAILED.TXT
:done
echo %ID%>> D:\DONE.TXT
del D:\GO.BAT
goto wait
:end
