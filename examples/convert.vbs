' Sample: creates the component's objects and shows the converter's properties.
' Run with: cscript //nologo convert.vbs
Option Explicit
Dim conv, progIds, id, obj

Set conv = CreateObject("VQNScripting.Converter")
WScript.Echo "Created VQNScripting.Converter"

progIds = Array("VQNScripting.WaveSettings", "VQNScripting.Mp3Settings", _
                "VQNScripting.OggSettings", "VQNScripting.WMASettings")
For Each id In progIds
    Set obj = CreateObject(id)
    WScript.Echo "Created " & id
Next

WScript.Echo "VolumeNormalize   = " & conv.VolumeNormalize
WScript.Echo "PreserveTags      = " & conv.PreserveTags
WScript.Echo "DeleteSourceFiles = " & conv.DeleteSourceFiles
WScript.Echo "ConvertToFolder   = " & conv.ConvertToFolder
WScript.Echo "ToFolder          = """ & conv.ToFolder & """"
WScript.Echo "WasConvError      = " & conv.WasConvError
