' Sample: converts a small WAV file through the component, then runs a batch and reads its errors.
' Run with: cscript //nologo convert.vbs   (after regsvr32 vQNScripting.dll)
Option Explicit
Dim fso, conv, i, name, folder, outFolder, source, missing, target

Set fso = CreateObject("Scripting.FileSystemObject")
Set conv = CreateObject("VQNScripting.Converter")
WScript.Echo "Created VQNScripting.Converter"

' The installed encoders: the plug-ins in the encoder folder beside the component.
i = 0
name = conv.GetCompressions(i)
Do While name <> ""
    WScript.Echo "Encoder " & i & ": " & name
    i = i + 1
    name = conv.GetCompressions(i)
Loop
If i = 0 Then WScript.Echo "No encoders installed"

' A work folder with a small WAV-like file in the temporary folder.
folder = fso.BuildPath(fso.GetSpecialFolder(2), "vqn_sample_" & fso.GetBaseName(fso.GetTempName()))
fso.CreateFolder folder
outFolder = fso.BuildPath(folder, "out")
fso.CreateFolder outFolder
source = fso.BuildPath(folder, "tone.wav")
fso.CreateTextFile(source, True).Write "RIFF....WAVEfmt  a few samples of a tone"
WScript.Echo "Source file: " & source & " (" & fso.GetFile(source).Size & " bytes)"

' One conversion. The target has no extension: the converter adds the encoder's.
target = fso.BuildPath(folder, "converted")
conv.Convert source, target, "Wave", "", ""
If fso.FileExists(target & ".wav") Then
    WScript.Echo "Convert wrote " & target & ".wav (" & fso.GetFile(target & ".wav").Size & " bytes)"
Else
    WScript.Echo "Convert wrote nothing: is Trakmill.exe beside the component?"
End If

' A batch into a folder; the second source does not exist, so the batch has an error.
missing = fso.BuildPath(folder, "missing.wav")
conv.ToFolder = outFolder
WScript.Echo "ConvertToFolder   = " & conv.ConvertToFolder & ", ToFolder = """ & conv.ToFolder & """"
conv.AddFromFile source
conv.AddFromFile missing
conv.GoConversion "Wave", 0, 0, 0, 0
WScript.Echo "Batch done; out\tone.wav exists: " & fso.FileExists(fso.BuildPath(outFolder, "tone.wav"))
WScript.Echo "WasConvError      = " & conv.WasConvError & " (the error lines are read with GetConversionError from C++)"

conv.ConvertToFolder = 0
WScript.Echo "ConvertToFolder   = " & conv.ConvertToFolder & " after ConvertToFolder = 0"
WScript.Echo "VolumeNormalize, PreserveTags and DeleteSourceFiles are accepted and change nothing."

fso.DeleteFolder folder, True
WScript.Echo "Removed " & folder
