declare const __QUILLET_BUILD__: string;

/**
 * This build's stamp: its time in milliseconds since 1970, as 13 decimal
 * digits. The build writes the same value into the web edition's
 * version.json, so a page can tell whether the deployed build is its own.
 */
export const buildStamp: string = __QUILLET_BUILD__;
