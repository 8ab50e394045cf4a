// What the backend client library's file storage and edge functions are in
// this app's build: the app uses neither, and their code is a fifth of the
// library, fetched before the first page could load. The client still builds
// its `storage` and offers `functions`; calling either says so plainly.
const absent = (what: string) => new Error(`${what} is not part of this app`);

export class StorageClient {
  from(): never {
    throw absent('File storage');
  }
}

export class FunctionsClient {
  invoke(): never {
    throw absent('Edge functions');
  }
}

class AbsentServiceError extends Error {}
export class StorageApiError extends AbsentServiceError {}
export class FunctionsError extends AbsentServiceError {}
export class FunctionsFetchError extends FunctionsError {}
export class FunctionsHttpError extends FunctionsError {}
export class FunctionsRelayError extends FunctionsError {}
export const FunctionRegion = {} as const;
