// app.js of the test front end: the e2e tests compare it byte for byte.
window.appLoaded = 'é ت 😀';
