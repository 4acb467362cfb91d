// Writes tags through the registered component and the tag tool stand-in and reads them back.
var failures = 0;
function check(ok, what) {
    WScript.Echo((ok ? "ok " : "not ok ") + what);
    if (!ok) failures++;
}
function hex(n) { return (n < 0 ? n + 0x100000000 : n).toString(16); }

try {
    var fso = new ActiveXObject("Scripting.FileSystemObject");
    var conv = new ActiveXObject("VQNScripting.Converter");
    var folder = fso.BuildPath(fso.GetSpecialFolder(2), "tagging_js_" + fso.GetBaseName(fso.GetTempName()));
    fso.CreateFolder(folder);
    var file = fso.BuildPath(folder, "song.wav");
    fso.CreateTextFile(file, true).Write("RIFF....WAVE");

    check(conv.ReadIDTagElementValue(file, 0) == "", "no tag before the first write");
    conv.WriteIDTag(file, "ARTIST", "Someone");
    conv.WriteIDTag(file, "TITLE", "A song");
    var first = conv.ReadIDTagElementValue(file, 0);
    var second = conv.ReadIDTagElementValue(file, 1);
    var both = first + "|" + second;
    check(both == "ARTIST: Someone|TITLE: A song" || both == "TITLE: A song|ARTIST: Someone",
          "both tags read back (" + both + ")");
    check(conv.ReadIDTagElementValue(file, 2) == "", "index past the tag gives the empty text");
    check(conv.ReadIDTagElementValue(file, -1) == "", "negative index gives the empty text");
    check(conv.AudioProperties(file) != "", "AudioProperties describes the file (" + conv.AudioProperties(file) + ")");
    fso.DeleteFolder(folder, true);
} catch (e) {
    check(false, "exception " + hex(e.number) + " " + e.description);
}
WScript.Echo("END");
WScript.Quit(failures);
