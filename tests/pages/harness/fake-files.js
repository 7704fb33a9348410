// Test-only files and file dialogs for the stand-in bridges of the page
// harnesses (stackview-harness.mjs, converter-harness.mjs): loaded into the
// page before the bridge, which calls window.__installFakeFiles with its
// qtobj and its call recorder.
//
// Everything lives in the tab's sessionStorage, so it outlives the reloads
// the pages make (starting a log, entering offline mode):
//   "__fake_files"        { path: text } of the files written, and read back
//   "__fake_file_answers" { save, open, fopen, fwrite }: the path the save
//                         dialog answers, the path the open dialog picks,
//                         -1 to make fopen fail, false to make fwrite fail
// A test sets the answers with window.__fakeFileAnswers({ ... }).
(function () {
    'use strict';
    var FILES = '__fake_files';
    var ANSWERS = '__fake_file_answers';
    var HANDLES = '__fake_file_handles';
    function read(key) {
        return JSON.parse(sessionStorage.getItem(key) || '{}');
    }
    window.__fakeFileAnswers = function (answers) {
        sessionStorage.setItem(ANSWERS, JSON.stringify(Object.assign(read(ANSWERS), answers)));
    };
    window.__installFakeFiles = function (qtobj, record, emit) {
        // Handles outlive the page's reloads, as the program's bridge does.
        var handles = function () { return read(HANDLES); };
        qtobj.save_file_dialog = record('save_file_dialog', function (c, f, d, k, cb) {
            if (cb) cb(read(ANSWERS).save || '');
        });
        qtobj.get_text_file = record('get_text_file', function (c, f, d, k, cb) {
            var path = read(ANSWERS).open || '';
            if (cb) cb(read(FILES)[path] || '');
            emit('updateFileName', path);
        });
        qtobj.fopen = record('fopen', function (path, cb) {
            if (read(ANSWERS).fopen === -1) {
                if (cb) cb(-1);
                return;
            }
            var files = read(FILES);
            files[path] = '';
            sessionStorage.setItem(FILES, JSON.stringify(files));
            var table = handles();
            var handle = 0;
            while (table[handle] !== undefined) handle++;
            table[handle] = path;
            sessionStorage.setItem(HANDLES, JSON.stringify(table));
            if (cb) cb(handle);
        });
        qtobj.fwrite = record('fwrite', function (handle, data, cb) {
            var files = read(FILES);
            var path = handles()[handle];
            var ok = read(ANSWERS).fwrite !== false && path !== undefined;
            if (ok) {
                files[path] += data;
                sessionStorage.setItem(FILES, JSON.stringify(files));
            }
            if (cb) cb(ok);
        });
        // A picture is kept as "base64:" and its text.
        qtobj.fwrite_base64 = record('fwrite_base64', function (handle, data, cb) {
            var files = read(FILES);
            var path = handles()[handle];
            var ok = path !== undefined && /^[A-Za-z0-9+/=]+$/.test(data);
            if (ok) {
                files[path] += 'base64:' + data;
                sessionStorage.setItem(FILES, JSON.stringify(files));
            }
            if (cb) cb(ok);
        });
        qtobj.fclose = record('fclose', function (handle, cb) {
            var table = handles();
            delete table[handle];
            sessionStorage.setItem(HANDLES, JSON.stringify(table));
            if (cb) cb(null);
        });
        qtobj.show_directory = record('show_directory');
    };
})();
