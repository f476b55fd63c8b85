// GNOME Shell 43 and 44.
'use strict';
const {Gio, GLib, Meta} = imports.gi;
const Main = imports.ui.main;

@REPORTER@

function init() {
    return new WindowReporter();
}
