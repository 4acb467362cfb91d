' Every class by both ProgIDs, and the settings methods, from VBScript.
Option Explicit
Dim failures : failures = 0

Sub Check(ok, what)
    If ok Then
        WScript.Echo "ok " & what
    Else
        WScript.Echo "not ok " & what
        failures = failures + 1
    End If
End Sub

Function Create(progId)
    On Error Resume Next
    Set Create = Nothing
    Set Create = CreateObject(progId)
    Check Err.Number = 0 And Not (Create Is Nothing), "CreateObject " & progId & " (" & Hex(Err.Number) & ")"
    Err.Clear
End Function

Sub CheckCall(what)
    Check Err.Number = 0, what & " (" & Hex(Err.Number) & ")"
    Err.Clear
End Sub

Dim names, n, suffix, obj, conv
names = Array("Converter", "WaveSettings", "Mp3Settings", "OggSettings", "WMASettings")
For Each n In names
    For Each suffix In Array("", ".1")
        Set obj = Create("VQNScripting." & n & suffix)
        If Not (obj Is Nothing) Then
            Check TypeName(obj) = "I" & n, "TypeName of VQNScripting." & n & suffix & " is " & TypeName(obj)
        End If
    Next
Next

Dim wave, mp3, ogg, wma
Set wave = Create("VQNScripting.WaveSettings")
Set mp3 = Create("VQNScripting.Mp3Settings.1")
Set ogg = Create("VQNScripting.OggSettings")
Set wma = Create("VQNScripting.WMASettings.1")
On Error Resume Next
wave.Set 44100, 2, 16 : CheckCall "WaveSettings.Set"
mp3.Set 128, 44100, 1, 0 : CheckCall "Mp3Settings.Set"
mp3.SetLame 1, 2, 3, 4, 5, 6, 7 : CheckCall "Mp3Settings.SetLame"
mp3.SetLame 7, 6, 5, 4, 3, 2, 1 : CheckCall "Mp3Settings.SetLame again"
ogg.Set 192, 48000, 2, 1 : CheckCall "OggSettings.Set"
wma.SetWMA "Windows Media Audio 9", "128 kbps", 0 : CheckCall "WMASettings.SetWMA"
wma.SetWMA 1, 2, "3" : CheckCall "WMASettings.SetWMA with numbers for strings"
On Error GoTo 0

' A member that is not there is the script's error, not a crash.
On Error Resume Next
wave.SetLame 1, 2, 3, 4, 5, 6, 7
Check Err.Number = 438, "WaveSettings has no SetLame (" & Err.Number & ")"
Err.Clear
wave.Set 1
Check Err.Number <> 0, "WaveSettings.Set with one argument fails (" & Hex(Err.Number) & ")"
Err.Clear
On Error GoTo 0

Set conv = Create("VQNScripting.Converter")
Check conv.VolumeNormalize = 0, "VolumeNormalize is 0"
On Error Resume Next
conv.abc : CheckCall "Converter.abc"
On Error GoTo 0

WScript.Echo "END"
WScript.Quit failures
