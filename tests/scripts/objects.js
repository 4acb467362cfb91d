// Every class by both ProgIDs, and the settings methods, from JScript.
var failures = 0;
function check(ok, what) {
    WScript.Echo((ok ? "ok " : "not ok ") + what);
    if (!ok) failures++;
}
function hex(n) { return (n < 0 ? n + 0x100000000 : n).toString(16); }

var names = ["Converter", "WaveSettings", "Mp3Settings", "OggSettings", "WMASettings"];
var objs = {};
for (var i = 0; i < names.length; i++) {
    var ids = ["VQNScripting." + names[i], "VQNScripting." + names[i] + ".1"];
    for (var j = 0; j < ids.length; j++) {
        try {
            var o = new ActiveXObject(ids[j]);
            check(o != null, "new ActiveXObject " + ids[j]);
            objs[names[i]] = o;
        } catch (e) {
            check(false, "new ActiveXObject " + ids[j] + " (" + hex(e.number) + ")");
        }
    }
}

var calls = [
    ["WaveSettings.Set", function () { objs.WaveSettings.Set(44100, 2, 16); }],
    ["Mp3Settings.Set", function () { objs.Mp3Settings.Set(128, 44100, 1, 0); }],
    ["Mp3Settings.SetLame", function () { objs.Mp3Settings.SetLame(1, 2, 3, 4, 5, 6, 7); }],
    ["OggSettings.Set", function () { objs.OggSettings.Set(192, 48000, 2, 1); }],
    ["WMASettings.SetWMA", function () { objs.WMASettings.SetWMA("codec", "setting", 2); }],
    ["Converter.abc", function () { objs.Converter.abc(); }]
];
for (var k = 0; k < calls.length; k++) {
    try {
        calls[k][1]();
        check(true, calls[k][0]);
    } catch (e) {
        check(false, calls[k][0] + " (" + hex(e.number) + ")");
    }
}

try {
    objs.OggSettings.SetLame(1, 2, 3, 4, 5, 6, 7);
    check(false, "OggSettings has no SetLame");
} catch (e) {
    check(true, "OggSettings has no SetLame (" + hex(e.number) + ")");
}

try {
    check(objs.Converter.ConvertToFolder == 0, "ConvertToFolder is 0 on a new converter");
} catch (e) {
    check(false, "ConvertToFolder (" + hex(e.number) + ")");
}

WScript.Echo("END");
WScript.Quit(failures);
