@ECHO OFF
REM Node 1 of the BBS: record this node's speed, then start the BBS.
REM Copy QUILLFEN.COM (from /usr/share/quillfen/dos/) into C:\BBS first.
REM QUILLFEN.COM needs an 80386 or later and a home of at most 60 characters.
REM In a multinode setup load SHARE before the first node starts.
SET RIRIR=C:\BBS
C:
CD \BBS\NODE1
C:\BBS\QUILLFEN.COM
IF ERRORLEVEL 1 GOTO FAILED
REM Start the BBS for this node here.
GOTO END
:FAILED
ECHO QUILLFEN did not record the speed of node 1 (see the message above).
PAUSE
:END
