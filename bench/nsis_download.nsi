; The comparison downloader for bench/download_nsis.sh: what a small NSIS-built
; bootstrapper does to fetch and check one file. It downloads with urlmon's
; URLDownloadToFileW and, when an expected digest is given, hashes the file with
; SHA-256 through CNG (bcrypt.dll) in 1 MiB reads, both called through the System
; plugin (NSIS has no SHA-256 of its own). Silent, no window.
;   makensis -DOUTFILE=<exe> nsis_download.nsi
; Input through the environment:
;   NMB_NSIS_URL     what to download
;   NMB_NSIS_DEST    where to (a Windows path)
;   NMB_NSIS_SHA256  the expected lowercase hex; empty or unset: no check
;   NMB_NSIS_REPORT  a file that gets "seconds=<s> transfer_seconds=<s>", measured
;                    from before the download to after the check
; Exit code: 0 done, 2 download failed, 3 digest differs, 4 digest failed.
Unicode true
Target amd64-unicode
Name "download bench"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent
SetCompressor zlib

Var Start
Var Transferred

; The lowercase hex SHA-256 of the file named by $R0 into $R1; empty on any failure.
Function Sha256File
  StrCpy $R1 ""
  System::Call 'bcrypt::BCryptOpenAlgorithmProvider(*p .R2, w "SHA256", p 0, i 0) i .R9'
  IntCmp $R9 0 +2
    Return
  System::Call 'bcrypt::BCryptCreateHash(p R2, *p .R3, p 0, i 0, p 0, i 0, i 0) i .R9'
  IntCmp $R9 0 +3
    System::Call 'bcrypt::BCryptCloseAlgorithmProvider(p R2, i 0)'
    Return
  ; GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN
  System::Call 'kernel32::CreateFileW(w R0, i 0x80000000, i 1, p 0, i 3, i 0x08000000, p 0) p .R4'
  System::Alloc 1048576
  Pop $R5
  IntPtrCmp $R4 -1 failed
  read:
    System::Call 'kernel32::ReadFile(p R4, p R5, i 1048576, *i .R6, p 0) i .R9'
    IntCmp $R9 0 failed
    IntCmp $R6 0 finish
    System::Call 'bcrypt::BCryptHashData(p R3, p R5, i R6, i 0) i .R9'
    IntCmp $R9 0 read failed failed
  finish:
    System::Call 'bcrypt::BCryptFinishHash(p R3, p R5, i 32, i 0) i .R9'
    IntCmp $R9 0 0 failed failed
    System::Call 'bcrypt::BCryptDestroyHash(p R3)'
    System::Call 'bcrypt::BCryptCloseAlgorithmProvider(p R2, i 0)'
    ; 32 bytes as eight little-endian 32-bit words; each word's bytes low to high.
    StrCpy $R6 0
  word:
    IntOp $R7 $R6 * 4
    System::Int64Op $R5 + $R7
    Pop $R7
    System::Call '*$R7(i .R7)'
    StrCpy $R9 0
  byte:
    IntOp $R3 $R7 >> $R9
    IntOp $R3 $R3 & 0xFF
    IntFmt $R3 "%02x" $R3
    StrCpy $R1 "$R1$R3"
    IntOp $R9 $R9 + 8
    IntCmp $R9 32 0 byte
    IntOp $R6 $R6 + 1
    IntCmp $R6 8 close word
  failed:
    StrCpy $R1 ""
    System::Call 'bcrypt::BCryptDestroyHash(p R3)'
    System::Call 'bcrypt::BCryptCloseAlgorithmProvider(p R2, i 0)'
  close:
    System::Free $R5
    IntPtrCmp $R4 -1 +2
      System::Call 'kernel32::CloseHandle(p R4)'
FunctionEnd

Function Seconds ; ticks since $Start on the stack -> seconds text in $R0
  Exch $R1
  System::Call 'kernel32::QueryPerformanceFrequency(*l .R2)'
  System::Int64Op $R1 * 1000000
  Pop $R1
  System::Int64Op $R1 / $R2
  Pop $R1
  ; microseconds -> "s.uuuuuu"
  System::Int64Op $R1 / 1000000
  Pop $R2
  System::Int64Op $R1 % 1000000
  Pop $R3
  IntFmt $R3 "%06d" $R3
  StrCpy $R0 "$R2.$R3"
  Pop $R1
FunctionEnd

Section
  ReadEnvStr $0 NMB_NSIS_URL
  ReadEnvStr $1 NMB_NSIS_DEST
  ReadEnvStr $2 NMB_NSIS_SHA256
  ReadEnvStr $3 NMB_NSIS_REPORT
  System::Call 'kernel32::QueryPerformanceCounter(*l .r4)'
  StrCpy $Start $4
  System::Call 'urlmon::URLDownloadToFileW(p 0, w r0, w r1, i 0, p 0) i .r5'
  System::Call 'kernel32::QueryPerformanceCounter(*l .r6)'
  StrCpy $Transferred $6
  IntCmp $5 0 +3
    SetErrorLevel 2
    Quit
  StrCmp $2 "" checked
    StrCpy $R0 $1
    Call Sha256File
    StrCmp $R1 "" 0 +3
      SetErrorLevel 4
      Quit
    StrCmpS $R1 $2 checked
      SetErrorLevel 3
      Quit
  checked:
  System::Call 'kernel32::QueryPerformanceCounter(*l .r7)'
  System::Int64Op $7 - $Start
  Call Seconds
  StrCpy $8 $R0
  System::Int64Op $Transferred - $Start
  Call Seconds
  StrCpy $9 $R0
  FileOpen $R0 $3 w
  FileWrite $R0 "seconds=$8 transfer_seconds=$9$\n"
  FileClose $R0
  SetErrorLevel 0
SectionEnd
