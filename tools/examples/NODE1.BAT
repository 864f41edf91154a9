@ECHO OFF
REM Node 1 of the BBS: records the node's speed, then starts the BBS.
REM For another node copy this file as NODE2.BAT, NODE3.BAT and so on,
REM and change the 1 in the line SET NODE=1 to that node's number.
REM
REM The lines C: and CD \BBS say where the BBS is. It holds QUILLFEN.COM,
REM NODES.TQ2 and BAUDRATE.TQ2 for every node, and each node's home:
REM NODE1 for node 1, with its own CONFIG.TQ2 made for node 1. The node
REM number QUILLFEN records is the one in that CONFIG.TQ2.
REM Load SHARE before the first node starts. See README.TXT.
SET NODE=1
C:
CD \BBS
QUILLFEN NODE%NODE%
IF ERRORLEVEL 1 GOTO FAILED
REM Start the BBS for this node here.
GOTO END
:FAILED
ECHO QUILLFEN did not record the speed of node %NODE% (see the message above).
:END
SET NODE=
