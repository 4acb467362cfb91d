' One conversion and one batch through the registered component and the converter stand-in.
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

Sub CheckCall(what)
    Check Err.Number = 0, what & " (" & Hex(Err.Number) & ")"
    Err.Clear
End Sub

Function Finish()
    WScript.Echo "END"
    WScript.Quit failures
End Function

On Error Resume Next
Dim fso, conv, folder, outFolder, source, missing, text
Set fso = CreateObject("Scripting.FileSystemObject")
Set conv = CreateObject("VQNScripting.Converter")
CheckCall "CreateObject VQNScripting.Converter"
If conv Is Nothing Then Finish

folder = fso.BuildPath(fso.GetSpecialFolder(2), "conversion_vbs_" & fso.GetBaseName(fso.GetTempName()))
fso.CreateFolder folder
outFolder = fso.BuildPath(folder, "out")
fso.CreateFolder outFolder
CheckCall "work folders"

source = fso.BuildPath(folder, "tone.wav")
fso.CreateTextFile(source, True).Write "RIFF....WAVEfmt  a few samples"
missing = fso.BuildPath(folder, "missing.wav")

' The Wave encoder lies in bin\encoder beside the component.
Check conv.GetCompressions(0) = "Wave", "GetCompressions(0) is Wave (" & conv.GetCompressions(0) & ")"
Check conv.GetCompressions(1) = "", "GetCompressions(1) is empty"
CheckCall "GetCompressions"

' One conversion: the target without extension gets the encoder's.
conv.Convert source, fso.BuildPath(folder, "single"), "Wave", "", ""
CheckCall "Convert"
Check fso.FileExists(fso.BuildPath(folder, "single.wav")), "Convert wrote single.wav"
If fso.FileExists(fso.BuildPath(folder, "single.wav")) Then
    Check fso.GetFile(fso.BuildPath(folder, "single.wav")).Size = fso.GetFile(source).Size, "single.wav has the source's size"
End If

' A batch into a folder, one source missing: one error line.
Check conv.WasConvError = 0, "WasConvError is 0 before any batch"
conv.ToFolder = outFolder
Check conv.ConvertToFolder = 1, "ConvertToFolder is 1 with ToFolder set"
conv.AddFromFile source
conv.AddFromFile missing
conv.GoConversion "Wave", 0, 0, 0, 0
CheckCall "GoConversion"
Check fso.FileExists(fso.BuildPath(outFolder, "tone.wav")), "the batch wrote out\tone.wav"
Check Not fso.FileExists(fso.BuildPath(outFolder, "missing.wav")), "nothing written for the missing source"
Check conv.WasConvError = 1, "WasConvError is 1 after the missing source"

' Nothing queued: a new, empty error file.
conv.GoConversion "Wave", 0, 0, 0, 0
Check conv.WasConvError = 0, "WasConvError is 0 after an empty batch"

conv.ConvertToFolder = 0
Check conv.ToFolder = "", "ConvertToFolder = 0 empties ToFolder"
CheckCall "properties"

fso.DeleteFolder folder, True
CheckCall "clean-up"
Finish
