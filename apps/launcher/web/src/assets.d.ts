// Pictures drawn at build time, imported by their file names.
declare module 'gen:*.png' {
    const url: string;
    export default url;
}
declare module '*.css';
declare module '*/LICENSE' {
    const text: string;
    export default text;
}
