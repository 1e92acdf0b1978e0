// One web wallpaper's view. Decisions are made by the WebWallpaper object in `controller`; this file only
// turns the view's requests into calls on it and refuses everything a wallpaper must not show.
import QtQuick
import QtWebEngine

WebEngineView {
    id: view

    property QtObject controller: null
    property bool tinted: false
    property matrix4x4 colorMatrix
    property vector4d colorBias

    signal scriptFinished(int serial, var result)

    backgroundColor: "transparent"
    activeFocusOnPress: false
    settings.javascriptCanOpenWindows: true
    settings.fullScreenSupportEnabled: false
    // Chromium pauses a muted video that is unmuted without a user action, so media may start by itself
    // here: what keeps a page silent until we allow it is the sound control and this whole-page mute.
    settings.playbackRequiresUserGesture: false
    audioMuted: true
    settings.webRTCPublicInterfacesOnly: true
    settings.localContentCanAccessRemoteUrls: false
    settings.localContentCanAccessFileUrls: false
    settings.pluginsEnabled: false
    settings.focusOnNavigationEnabled: false
    settings.navigateOnDropEnabled: false
    settings.showScrollBars: false
    settings.errorPageEnabled: false
    settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes

    layer.enabled: tinted
    layer.effect: ShaderEffect {
        property matrix4x4 colorMatrix: view.colorMatrix
        property vector4d colorBias: view.colorBias
        property size texel: Qt.size(1 / Math.max(1, view.width), 1 / Math.max(1, view.height))
        property real sharpen: 0
        fragmentShader: "qrc:/tavimora/Shaders/appearance.frag.qsb"
    }

    function run(serial, code) {
        runJavaScript(code, function (result) { view.scriptFinished(serial, result) })
    }

    // The controller decides navigations and follows loads through its own connections (WebWallpaper.cpp),
    // so no address reaches this script, which keeps what it is handed until its next collection; a view
    // without a controller goes nowhere.
    onNavigationRequested: function (request) {
        if (!view.controller)
            request.reject()
    }
    // Never opened: without a call to openIn() no window comes into being.
    onNewWindowRequested: function (request) {
        if (view.controller)
            view.controller.refuseNewWindow(request.requestedUrl)
    }
    onFullScreenRequested: function (request) { request.reject() }
    onJavaScriptDialogRequested: function (request) { request.accepted = true; request.dialogReject() }
    // Only the gate's request for this page's key is answered, and only when the page has one.
    onAuthenticationDialogRequested: function (request) {
        request.accepted = true
        const key = view.controller
            ? view.controller.proxyCredentials(request.type === AuthenticationDialogRequest.AuthenticationTypeProxy,
                                               request.proxyHost)
            : []
        if (key.length === 2)
            request.dialogAccept(key[0], key[1])
        else
            request.dialogReject()
    }
    onFileDialogRequested: function (request) { request.accepted = true; request.dialogReject() }
    onColorDialogRequested: function (request) { request.accepted = true; request.dialogReject() }
    onContextMenuRequested: function (request) { request.accepted = true }
    onFeaturePermissionRequested: function (origin, feature) { view.grantFeaturePermission(origin, feature, false) }
    onRenderProcessTerminated: function (status, exitCode) {
        if (view.controller)
            view.controller.processEnded(status, exitCode)
    }
}
