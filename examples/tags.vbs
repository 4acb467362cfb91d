' Sample: writes a tag into a file through the component and reads it back.
' Run with: cscript //nologo tags.vbs   (after regsvr32 vQNScripting.dll)
Option Explicit
Dim fso, conv, file, i, element

Set fso = CreateObject("Scripting.FileSystemObject")
Set conv = CreateObject("VQNScripting.Converter")

file = fso.BuildPath(fso.GetSpecialFolder(2), "vqn_tags_" & fso.GetBaseName(fso.GetTempName()) & ".wav")
fso.CreateTextFile(file, True).Write "RIFF....WAVE"
WScript.Echo "File: " & file

conv.WriteIDTag file, "ARTIST", "The Sample Band"
conv.WriteIDTag file, "TITLE", "First Song"
WScript.Echo "Wrote ARTIST and TITLE"

i = 0
element = conv.ReadIDTagElementValue(file, i)
Do While element <> ""
    WScript.Echo "Tag element " & i & ": " & element
    i = i + 1
    element = conv.ReadIDTagElementValue(file, i)
Loop
If i = 0 Then WScript.Echo "No tag read back: is Quillpeek.exe beside the component?"

WScript.Echo "AudioProperties:"
WScript.Echo conv.AudioProperties(file)

fso.DeleteFile file
' Our tag tool keeps the tags in a side file next to the audio file.
If fso.FileExists(file & ".qptags") Then fso.DeleteFile file & ".qptags"
