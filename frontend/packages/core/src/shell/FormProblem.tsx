// A form's one problem line (a refused answer, a missing field), announced when it appears.
export function FormProblem({ text, id }: { text: string | undefined; id?: string }) {
  return text ? (
    <p className="rp-field-error" role="alert" id={id}>
      {text}
    </p>
  ) : null;
}
